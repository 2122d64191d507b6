#include "conversion_check.h"

#include "driver.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

namespace fuzzcheck {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t level_size = 1650;
constexpr std::string_view comment = "Frimlets level converted by Zelvorquin    ";
constexpr std::string_view banner = "\nFrimlets level converter by Zelvorquin\n"
                                    "======================================\n\n";
constexpr std::string_view success = "Level successfully converted!\n";
const Bytes old_output = {'o', 'l', 'd', '\n'};

// One of the two formats, as the program writes it.
struct Format {
  char kind_letter;
  std::size_t file_size;
  // Constant bytes of the file from offset 0 to the name (offset 60) ...
  std::string_view signature;
  std::array<std::uint8_t, 7> before_name; // data-section length, header length, data length, type
  // ... and from the name's end (offset 68) to the level data.
  Bytes after_name;
  std::size_t level_offset;
};

const Format ti83{
    '*', 1724, "**TI83**", {0x83, 0x06, 0x0B, 0x00, 0x74, 0x06, 0x06}, {0x74, 0x06, 0x72, 0x06},
    72};
const Format ti83_plus{'F',
                       1731,
                       "**TI83F*",
                       {0x8A, 0x06, 0x0D, 0x00, 0x79, 0x06, 0x06},
                       {0x00, 0x00, 0x79, 0x06, 0x77, 0x06, 'N', 'U', 'R', 'O', 'M'},
                       79};

bool is_space(std::uint8_t c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Where the model finds the input's name suffix and level data, if it is convertible.
struct Pieces {
  const Format *from;
  const Format *to;
  Bytes suffix;
  Bytes level;
};

std::optional<Pieces> model(std::span<const std::uint8_t> in) {
  std::size_t p = 0;
  while (p < in.size() && is_space(in[p])) {
    ++p;
  }
  std::string token;
  while (p < in.size() && !is_space(in[p]) && token.size() < 6) {
    token.push_back(static_cast<char>(in[p++]));
  }
  if (token != "**TI83") {
    return std::nullopt;
  }
  while (p < in.size() && is_space(in[p])) {
    ++p;
  }
  if (p == in.size() || (in[p] != '*' && in[p] != 'F')) {
    return std::nullopt;
  }
  const bool plus = in[p] == 'F';
  const Format &from = plus ? ti83_plus : ti83;
  const std::size_t start = p + 1 - 7; // the file offset 7 lies just after the kind letter
  if (in.size() < start + from.level_offset + level_size) {
    return std::nullopt;
  }
  const auto at = [&](std::size_t offset, std::size_t size) {
    return Bytes(in.begin() + static_cast<std::ptrdiff_t>(start + offset),
                 in.begin() + static_cast<std::ptrdiff_t>(start + offset + size));
  };
  return Pieces{&from, plus ? &ti83 : &ti83_plus, at(65, 3), at(from.level_offset, level_size)};
}

Bytes read_file(const char *name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const char *name, std::span<const std::uint8_t> bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

struct Run {
  int status;
  std::string messages;
};

Run convert(const char *input, const char *output) {
  const char *const argv[] = {"Vostrane", input, output, nullptr};
  std::ostringstream messages;
  const int status = vostrane::run_converter(3, argv, messages);
  return {status, messages.str()};
}

Bytes slice(const Bytes &file, std::size_t offset, std::size_t size) {
  return {file.begin() + static_cast<std::ptrdiff_t>(offset),
          file.begin() + static_cast<std::ptrdiff_t>(offset + size)};
}

// What is wrong with a file that should be the given format holding these pieces.
std::string check_file(const Bytes &file, const Format &format, const Bytes &suffix,
                       const Bytes &level) {
  if (file.size() != format.file_size) {
    return "output of " + std::to_string(file.size()) + " bytes";
  }
  Bytes header(format.signature.begin(), format.signature.end());
  header.insert(header.end(), {0x1A, 0x0A, 0x00});
  header.insert(header.end(), comment.begin(), comment.end());
  header.insert(header.end(), format.before_name.begin(), format.before_name.end());
  header.insert(header.end(), {'N', 'U', 'R', 'O', 'M'});
  if (slice(file, 0, header.size()) != header) {
    return "header differs from the format's constants";
  }
  if (slice(file, 65, 3) != suffix) {
    return "name suffix not carried over";
  }
  if (slice(file, 68, format.after_name.size()) != format.after_name) {
    return "variable header after the name differs from the format's constants";
  }
  if (slice(file, format.level_offset, level_size) != level) {
    return "level data not carried over";
  }
  unsigned sum = 0;
  for (std::size_t i = 55; i + 2 < file.size(); ++i) {
    sum += file[i];
  }
  const unsigned stored = file[file.size() - 2] | (unsigned{file[file.size() - 1]} << 8U);
  if (stored != (sum & 0xFFFFU)) {
    return "checksum does not match the data section";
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

  const std::optional<Pieces> pieces = model(input);
  if (!pieces) {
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
  if (std::string problem = check_file(output, *pieces->to, pieces->suffix, pieces->level);
      !problem.empty()) {
    return problem;
  }

  const Run back = convert("out", "back");
  if (back.status != 0) {
    return "the output does not convert back";
  }
  if (std::string problem =
          check_file(read_file("back"), *pieces->from, pieces->suffix, pieces->level);
      !problem.empty()) {
    return "converted back: " + problem;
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
