#include "conversion_check.h"

#include "driver.h"
#include "level_fixture.h"
#include "test_files.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

namespace fuzzcheck {
namespace {

using fixture::Bytes;
using test_files::read_file;
using test_files::write_file;

constexpr std::string_view banner = "\nFrimlets level converter by Zelvorquin\n"
                                    "======================================\n\n";
constexpr std::string_view success = "Level successfully converted!\n";
const Bytes old_output = {'o', 'l', 'd', '\n'};

bool is_space(std::uint8_t c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// What the model finds in a convertible input: its kind and the level it carries.
struct Found {
  bool plus;
  fixture::Level level;
};

// Signature token (skipping whitespace, at most six characters), kind letter (skipping
// whitespace), then the name suffix and the level data at their offsets counted from the
// letter, which lies at offset 6 of a file without whitespace.
std::optional<Found> model(std::span<const std::uint8_t> in) {
  std::size_t p = 0;
  while (p < in.size() && is_space(in[p])) {
    ++p;
  }
  std::string token;
  while (p < in.size() && !is_space(in[p]) && token.size() < 6) {
    token.push_back(static_cast<char>(in[p++]));
  }
  while (p < in.size() && is_space(in[p])) {
    ++p;
  }
  if (token != "**TI83" || p == in.size() || (in[p] != '*' && in[p] != 'F')) {
    return std::nullopt;
  }
  const bool plus = in[p] == 'F';
  const std::size_t shift = p - 6;
  const std::size_t level_offset = shift + (plus ? 79 : 72);
  if (in.size() < level_offset + fixture::level_size) {
    return std::nullopt;
  }
  const auto at = [&](std::size_t offset) {
    return in.begin() + static_cast<std::ptrdiff_t>(offset);
  };
  Found found{plus, {{}, Bytes(at(level_offset), at(level_offset + fixture::level_size))}};
  std::copy(at(shift + 65), at(shift + 68), found.level.name_suffix.begin());
  return found;
}

struct Run {
  int status;
  std::string messages;
};

Run convert(const char *input, const char *output) {
  const char *const argv[] = {"Vostrane", input, output, nullptr};
  char *text = nullptr;
  std::size_t size = 0;
  std::FILE *messages = open_memstream(&text, &size);
  const int status = vostrane::run_converter(3, argv, messages);
  std::fclose(messages);
  Run run{status, std::string(text, size)};
  std::free(text);
  return run;
}

// The expected file, built field by field from the format's layout, holds the header and
// variable header constants, the carried-over name suffix and level data, and the checksum
// of its own data section.
std::string compare(const Bytes &file, const Bytes &expected) {
  if (file.size() != expected.size()) {
    return "a file of " + std::to_string(file.size()) + " bytes, not " +
           std::to_string(expected.size());
  }
  const auto [differs, _] = std::mismatch(file.begin(), file.end(), expected.begin());
  if (differs != file.end()) {
    return "a file that differs from the expected one at offset " +
           std::to_string(differs - file.begin());
  }
  return "";
}

std::string check_in_current_directory(std::span<const std::uint8_t> input) {
  write_file("in", input);
  // Half of the runs find an older output in place, half find none.
  const bool had_output = input.size() % 2 == 0;
  std::filesystem::remove("out");
  if (had_output) {
    write_file("out", old_output);
  }
  const Run run = convert("in", "out");
  const bool has_output = std::filesystem::exists("out");
  const Bytes output = read_file("out");
  if (read_file("in") != Bytes(input.begin(), input.end())) {
    return "the input was changed";
  }
  if (run.messages.substr(0, banner.size()) != banner) {
    return "no banner";
  }

  const std::optional<Found> found = model(input);
  if (!found) {
    if (run.status != 1) {
      return "an unconvertible input was not refused";
    }
    if (has_output != had_output || (had_output && output != old_output)) {
      return "a refused input changed the output";
    }
    return "";
  }
  if (run.status != 0 || run.messages != std::string(banner) + std::string(success)) {
    return "a convertible input was refused: " + run.messages.substr(banner.size());
  }
  const Bytes ti83 = fixture::ti83_file(found->level);
  const Bytes plus = fixture::ti83_plus_file(found->level);
  if (std::string problem = compare(output, found->plus ? ti83 : plus); !problem.empty()) {
    return "converted to " + problem;
  }

  const Run back = convert("out", "back");
  if (back.status != 0) {
    return "the output does not convert back";
  }
  if (std::string problem = compare(read_file("back"), found->plus ? plus : ti83);
      !problem.empty()) {
    return "converted back to " + problem;
  }
  return "";
}

} // namespace

// The program takes short relative names, so the run happens inside the scratch directory;
// the caller's working directory is restored for whatever it reads or writes by relative name.
std::string check_conversion(const std::filesystem::path &scratch,
                             std::span<const std::uint8_t> input) {
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(scratch);
  std::string problem = check_in_current_directory(input);
  std::filesystem::current_path(previous);
  return problem;
}

} // namespace fuzzcheck
