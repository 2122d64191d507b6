#include "driver.h"

#include "level_reader.h"
#include "output_file.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <span>
#include <string_view>

#ifndef _WIN32
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>
#endif

namespace vostrane {
namespace {

constexpr std::string_view banner = "\nFrimlets level converter by Zelvorquin\n"
                                    "======================================\n\n";
constexpr std::string_view usage_message = "Usage: Vostrane *.83p *.8xp\n"
                                           "Or:    Vostrane *.8xp *.83p\n";
constexpr std::string_view name_too_long_message = "ERROR! Max 8 chars allowed in filenames!\n";
constexpr std::string_view cannot_open_message = "Can not open the file!\n";
constexpr std::string_view cannot_make_message = "File can not be made!\n";

// What the program says of each outcome, by its value: the message, and what completes it.
enum class Detail {
  none,
  /// The number of levels, before the text.
  level_count,
  /// The kind of the other calculator file, where the file tells it, then the ending.
  file_kind,
  /// The entry at fault, by number and, where the file tells it, by name.
  entry,
};
struct Message {
  Outcome outcome;
  std::string_view text;
  Detail detail;
};
constexpr std::array<Message, outcome_names.size()> message_for = {{
    {Outcome::level, "Level successfully converted!\n", Detail::none},
    {Outcome::group_of_levels, " levels successfully converted!\n", Detail::level_count},
    {Outcome::not_a_level, cannot_open_message, Detail::none},
    // Refused without a word, as it always has been.
    {Outcome::unknown_kind_letter, "", Detail::none},
    {Outcome::incomplete, "The level file is incomplete!\n", Detail::none},
    {Outcome::other_variable, "The file is another calculator file", Detail::file_kind},
    {Outcome::group_with_other, "The group holds something that is not a level: ", Detail::entry},
    {Outcome::group_without_levels, "The group holds no level, only other calculator files!\n",
     Detail::none},
    {Outcome::group_incomplete, "The group file is incomplete: it ends in ", Detail::entry},
    {Outcome::damaged, "The file is damaged: its lengths do not add up at ", Detail::entry},
}};
constexpr bool in_order() {
  for (std::size_t i = 0; i < message_for.size(); ++i) {
    if (static_cast<std::size_t>(message_for[i].outcome) != i ||
        (message_for[i].detail == Detail::entry) != names_entry(message_for[i].outcome)) {
      return false;
    }
  }
  return true;
}
static_assert(in_order(), "message_for holds every outcome, in order, and names the entry at "
                          "fault where the outcome does");
constexpr std::string_view not_a_level_ending = ", not a level!\n";

constexpr int exit_converted = 0;
constexpr int exit_failed = 1;

// The input file, read as the reader asks; a read error counts as the end of the input. On
// POSIX systems with the system's own calls: a conversion is so short that stdio's buffer, its
// allocation and its bookkeeping would cost more than the reading.
#ifdef _WIN32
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
#else
class FileSource final : public ByteSource {
public:
  explicit FileSource(const char *name) : fd_(open(name, O_RDONLY | O_CLOEXEC)) {}
  ~FileSource() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  FileSource(const FileSource &) = delete;
  FileSource &operator=(const FileSource &) = delete;

  bool is_open() const { return fd_ >= 0; }
  std::size_t read(std::span<std::uint8_t> buffer) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n >= 0) {
        return static_cast<std::size_t>(n);
      }
      if (errno != EINTR) {
        return 0;
      }
    }
  }

private:
  int fd_;
};
#endif

int fail(Messages &messages, std::string_view message) {
  messages.write(message);
  return exit_failed;
}

// A message put together in place: the longest (a refusal naming an entry) is well under its
// room, and a conversion needs no allocation for its words.
class Text {
public:
  Text &operator<<(std::string_view part) {
    const std::size_t n = std::min(part.size(), chars_.size() - size_);
    std::copy_n(part.begin(), n, chars_.begin() + static_cast<std::ptrdiff_t>(size_));
    size_ += n;
    return *this;
  }
  Text &operator<<(std::size_t number) {
    std::array<char, 20> digits{};
    const char *const end = std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr;
    return *this << std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data()));
  }
  std::string_view view() const { return {chars_.data(), size_}; }

private:
  std::array<char, 160> chars_{};
  std::size_t size_ = 0;
};

// The variable of a group that a refusal names: "entry 2, ZTETRIS!".
void add_entry_at_fault(Text &text, const Verdict &verdict) {
  text << "entry " << verdict.fault_index + 1;
  if (verdict.fault.name_known) {
    const DisplayName name = display_name(verdict.fault.type, verdict.fault.name);
    if (name.size != 0) {
      text << ", " << name.view();
    }
  }
  text << "!\n";
}

// The message for what the reader found, whole.
Text message_of(const LevelRead &read) {
  const Message &message = message_for[static_cast<std::size_t>(read.outcome())];
  Text text;
  switch (message.detail) {
  case Detail::none:
    text << message.text;
    break;
  case Detail::level_count:
    text << read.verdict.levels << message.text;
    break;
  case Detail::file_kind: {
    // "(a picture)", where the file says what it is.
    const std::string_view kind =
        read.verdict.fault.name_known ? type_name(read.verdict.fault.type) : "";
    text << message.text;
    if (!kind.empty()) {
      text << " (" << kind << ")";
    }
    text << not_a_level_ending;
    break;
  }
  case Detail::entry:
    text << message.text;
    add_entry_at_fault(text, read.verdict);
    break;
  }
  return text;
}

} // namespace

void StreamMessages::write(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream_);
  std::fflush(stream_);
}

#ifndef _WIN32
void DescriptorMessages::write(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}
#endif

int run_converter(int argc, const char *const argv[], Messages &messages) {
  messages.write(banner);
  if (argc != 3) {
    return fail(messages, usage_message);
  }
  const char *const input_name = argv[1];
  const char *const output_name = argv[2];
  if (std::string_view(input_name).size() > max_argument_length ||
      std::string_view(output_name).size() > max_argument_length) {
    return fail(messages, name_too_long_message);
  }

  LevelReader reader;
  {
    FileSource input(input_name);
    if (!input.is_open()) {
      return fail(messages, cannot_open_message);
    }
    read_level(input, reader);
  }
  const LevelRead &level = reader.result();
  if (!level.ok()) {
    return fail(messages, message_of(level).view());
  }
  // The whole input has been read before the output is touched, so a refused input leaves an
  // existing output as it was. The output may be the messages' own stream (/dev/stdout): the
  // banner, already out, comes first.
  ConvertedFile converted;
  convert_found(level, converted);
  if (!write_output_file(output_name, converted.bytes(), input_name)) {
    return fail(messages, cannot_make_message);
  }
  messages.write(message_of(level).view());
  return exit_converted;
}

} // namespace vostrane
