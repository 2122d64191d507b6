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
#include <vector>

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

// What the model finds in a convertible input: its kind and the levels it carries, one for a
// level file, several for a group file.
struct Found {
  bool plus;
  std::vector<fixture::Level> levels;
};

std::size_t u16_at(std::span<const std::uint8_t> in, std::size_t at) {
  return in[at] | (std::size_t{in[at + 1]} << 8U);
}

// Whether the data section of a level of its kind would start at `at`: a program or protected
// program with a level's lengths, and the file holds all of it. Then its name suffix and data.
std::optional<fixture::Level> level_at(std::span<const std::uint8_t> in, std::size_t at,
                                       bool plus) {
  const std::size_t data_length = plus ? 1657 : 1652;
  const std::size_t copy = at + (plus ? 15 : 13);
  const std::size_t level_offset = at + (plus ? 24 : 17);
  if (in.size() < level_offset + fixture::level_size || u16_at(in, at) != (plus ? 13U : 11U) ||
      u16_at(in, at + 2) != data_length || (in[at + 4] != 0x05 && in[at + 4] != 0x06) ||
      u16_at(in, copy) != data_length || u16_at(in, copy + 2) != (plus ? 1655U : 1650U)) {
    return std::nullopt;
  }
  const auto from = [&](std::size_t offset) {
    return in.begin() + static_cast<std::ptrdiff_t>(offset);
  };
  fixture::Level level{{}, Bytes(from(level_offset), from(level_offset + fixture::level_size))};
  std::copy(from(at + 10), from(at + 13), level.name_suffix.begin());
  return level;
}

// Signature token (skipping whitespace, at most six characters), kind letter (skipping
// whitespace), then the data-section length and the data section at their offsets counted
// from the letter, which lies at offset 6 of a file without whitespace: one level, or a group
// of levels that fills it exactly.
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
  if (in.size() < shift + 55) {
    return std::nullopt;
  }
  const std::size_t section = u16_at(in, shift + 53);
  const std::size_t level_section = plus ? 1674 : 1667;
  const std::size_t count = section / level_section;
  if (section % level_section != 0 || count == 0) {
    return std::nullopt;
  }
  Found found{plus, {}};
  for (std::size_t i = 0; i < count; ++i) {
    const std::optional<fixture::Level> level = level_at(in, shift + 55 + i * level_section, plus);
    if (!level) {
      return std::nullopt;
    }
    found.levels.push_back(*level);
  }
  return found;
}

// The file of the given kind that holds `levels`: a level file, or a group file.
Bytes file_of(bool plus, const std::vector<fixture::Level> &levels) {
  const auto level_file = [plus](const fixture::Level &level) {
    return plus ? fixture::ti83_plus_file(level) : fixture::ti83_file(level);
  };
  if (levels.size() == 1) {
    return level_file(levels.front());
  }
  std::vector<Bytes> sections;
  for (const fixture::Level &level : levels) {
    sections.push_back(fixture::data_section(level_file(level)));
  }
  return fixture::calculator_file(plus, sections);
}

struct Run {
  int status;
  std::string messages;
};

Run convert(const char *input, const char *output) {
  const char *const argv[] = {"Vostrane", input, output, nullptr};
  char *text = nullptr;
  std::size_t size = 0;
  std::FILE *stream = open_memstream(&text, &size);
  vostrane::StreamMessages messages(stream);
  const int status = vostrane::run_converter(3, argv, messages);
  std::fclose(stream);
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
  const std::string expected_message =
      found->levels.size() == 1
          ? std::string(success)
          : std::to_string(found->levels.size()) + " levels successfully converted!\n";
  if (run.status != 0 || run.messages != std::string(banner) + expected_message) {
    return "a convertible input was refused: " + run.messages.substr(banner.size());
  }
  const Bytes ti83 = file_of(false, found->levels);
  const Bytes plus = file_of(true, found->levels);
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
