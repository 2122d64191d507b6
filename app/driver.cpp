#include "driver.h"

#include "level_reader.h"
#include "output_file.h"

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace vostrane {
namespace {

constexpr std::string_view banner = "\nFrimlets level converter by Zelvorquin\n"
                                    "======================================\n\n";
constexpr std::string_view usage_message = "Usage: Vostrane *.83p *.8xp\n"
                                           "Or:    Vostrane *.8xp *.83p\n";
constexpr std::string_view name_too_long_message = "ERROR! Max 8 chars allowed in filenames!\n";
constexpr std::string_view cannot_open_message = "Can not open the file!\n";
constexpr std::string_view incomplete_message = "The level file is incomplete!\n";
constexpr std::string_view cannot_make_message = "File can not be made!\n";
constexpr std::string_view success_message = "Level successfully converted!\n";
constexpr std::string_view group_success_message = " levels successfully converted!\n";
constexpr std::string_view other_variable_message = "The file is another calculator file";
constexpr std::string_view not_a_level_ending = ", not a level!\n";
constexpr std::string_view group_with_other_message =
    "The group holds something that is not a level: ";
constexpr std::string_view group_incomplete_message = "The group file is incomplete: it ends in ";
constexpr std::string_view damaged_message = "The file is damaged: its lengths do not add up at ";

constexpr int exit_converted = 0;
constexpr int exit_failed = 1;

// The input file, read in blocks; a read error counts as the end of the input.
class FileSource final : public ByteSource {
public:
  explicit FileSource(const char *name) : file_(std::fopen(name, "rb")) {}
  ~FileSource() {
    if (file_ != nullptr) {
      std::fclose(file_);
    }
  }
  FileSource(const FileSource &) = delete;
  FileSource &operator=(const FileSource &) = delete;

  bool is_open() const { return file_ != nullptr; }
  std::size_t read(std::span<std::uint8_t> buffer) override {
    return std::fread(buffer.data(), 1, buffer.size(), file_);
  }

private:
  std::FILE *file_;
};

void print(std::FILE *messages, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), messages);
}

int fail(std::FILE *messages, std::string_view message) {
  print(messages, message);
  return exit_failed;
}

// The variable of a group that a refusal names: "entry 2, ZTETRIS!".
std::string entry_at_fault(const Verdict &verdict) {
  std::string text = "entry " + std::to_string(verdict.fault_index + 1);
  if (verdict.fault.name_known) {
    const DisplayName name = display_name(verdict.fault.type, verdict.fault.name);
    if (name.size != 0) {
      text += ", ";
      text += name.view();
    }
  }
  return text + "!\n";
}

} // namespace

int run_converter(int argc, const char *const argv[], std::FILE *messages) {
  print(messages, banner);
  if (argc != 3) {
    return fail(messages, usage_message);
  }
  const char *const input_name = argv[1];
  const char *const output_name = argv[2];
  if (std::string_view(input_name).size() > max_argument_length ||
      std::string_view(output_name).size() > max_argument_length) {
    return fail(messages, name_too_long_message);
  }

  LevelRead level;
  {
    FileSource input(input_name);
    if (!input.is_open()) {
      return fail(messages, cannot_open_message);
    }
    level = read_level(input);
  }
  if (!level.ok) {
    switch (level.failure) {
    case ReadFailure::not_a_level:
      return fail(messages, cannot_open_message);
    case ReadFailure::unknown_kind_letter:
      // Refused without a word, as it always has been.
      return exit_failed;
    case ReadFailure::incomplete:
      return fail(messages, incomplete_message);
    case ReadFailure::other_variable: {
      // "(a picture)", where the file says what it is.
      const std::string_view kind =
          level.verdict.fault.name_known ? type_name(level.verdict.fault.type) : "";
      return fail(messages, std::string(other_variable_message) +
                                (kind.empty() ? "" : " (" + std::string(kind) + ")") +
                                std::string(not_a_level_ending));
    }
    case ReadFailure::group_with_other:
      return fail(messages, std::string(group_with_other_message) + entry_at_fault(level.verdict));
    case ReadFailure::group_incomplete:
      return fail(messages, std::string(group_incomplete_message) + entry_at_fault(level.verdict));
    case ReadFailure::damaged:
      return fail(messages, std::string(damaged_message) + entry_at_fault(level.verdict));
    }
  }
  // The whole input has been read before the output is touched, so a refused input leaves an
  // existing output as it was.
  if (same_file(input_name, output_name)) {
    return fail(messages, cannot_make_message);
  }
  ConvertedFile converted;
  convert_found(level, converted);
  // The output may be the messages' own stream (/dev/stdout): the banner comes first.
  std::fflush(messages);
  if (!write_output_file(output_name, converted.bytes())) {
    return fail(messages, cannot_make_message);
  }
  if (level.is_group()) {
    print(messages, std::to_string(level.verdict.levels) + std::string(group_success_message));
  } else {
    print(messages, success_message);
  }
  return exit_converted;
}

} // namespace vostrane
