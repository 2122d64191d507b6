#include "driver.h"

#include "level_converter.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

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

constexpr int exit_converted = 0;
constexpr int exit_failed = 1;

// The limit is on the whole argument as typed: an 8.3 file name and nothing more.
constexpr std::size_t max_argument_length = 12;

constexpr auto end_of_file = std::istream::traits_type::eof();

constexpr bool is_whitespace(int c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Returns the first character that is not whitespace, left unread, or end_of_file.
int skip_whitespace(std::istream &in) {
  int c = in.peek();
  while (c != end_of_file && is_whitespace(c)) {
    in.ignore();
    c = in.peek();
  }
  return c;
}

// The signature token: the first word of the file, cut at the length of the signature start.
std::string read_signature_token(std::istream &in) {
  std::string token;
  for (int c = skip_whitespace(in);
       c != end_of_file && !is_whitespace(c) && token.size() < signature_start.size();
       c = in.peek()) {
    token.push_back(static_cast<char>(in.get()));
  }
  return token;
}

// Reads the kind letter, the next character that is not whitespace. Returns nothing for an
// unknown letter or the end of the file.
std::optional<LevelKind> read_kind_letter(std::istream &in) {
  const int c = skip_whitespace(in);
  in.ignore();
  if (c == ti83_layout.kind_letter()) {
    return LevelKind::ti83;
  }
  if (c == ti83_plus_layout.kind_letter()) {
    return LevelKind::ti83_plus;
  }
  return std::nullopt;
}

// Whether the two names lead to one file, by any path or link. A name that does not exist yet
// cannot be the input.
bool same_file(const char *input_name, const char *output_name) {
  std::error_code error;
  return std::filesystem::equivalent(input_name, output_name, error);
}

// Writes the whole file, or nothing that stays behind: a partial regular file is removed, a
// device is left alone.
bool write_file(const char *name, std::span<const std::uint8_t> bytes) {
  std::ofstream out(name, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!out.is_open()) {
    return false;
  }
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (out) {
    return true;
  }
  std::error_code error;
  if (std::filesystem::symlink_status(name, error).type() == std::filesystem::file_type::regular) {
    std::filesystem::remove(name, error);
  }
  return false;
}

int fail(std::ostream &messages, std::string_view message) {
  messages << message;
  return exit_failed;
}

} // namespace

int run_converter(int argc, const char *const argv[], std::ostream &messages) {
  messages << banner;
  if (argc != 3) {
    return fail(messages, usage_message);
  }
  const char *const input_name = argv[1];
  const char *const output_name = argv[2];
  if (std::string_view(input_name).size() > max_argument_length ||
      std::string_view(output_name).size() > max_argument_length) {
    return fail(messages, name_too_long_message);
  }

  std::ifstream input(input_name, std::ios::in | std::ios::binary);
  if (!input.is_open() || read_signature_token(input) != signature_start) {
    return fail(messages, cannot_open_message);
  }
  const std::optional<LevelKind> kind = read_kind_letter(input);
  if (!kind) {
    return exit_failed;
  }

  // Everything the conversion needs is read before the output is touched, so that a failed run
  // leaves an existing output as it was.
  std::array<std::uint8_t, max_input_size> conversion_input{};
  const auto needed = static_cast<std::streamsize>(input_size(*kind));
  if (!input.read(reinterpret_cast<char *>(conversion_input.data()), needed)) {
    return fail(messages, incomplete_message);
  }
  if (same_file(input_name, output_name)) {
    return fail(messages, cannot_make_message);
  }

  const std::span<const std::uint8_t, max_input_size> bytes_read(conversion_input);
  const bool written =
      *kind == LevelKind::ti83
          ? write_file(output_name,
                       convert_to_plus(bytes_read.first<input_size(LevelKind::ti83)>()))
          : write_file(output_name,
                       convert_from_plus(bytes_read.first<input_size(LevelKind::ti83_plus)>()));
  if (!written) {
    return fail(messages, cannot_make_message);
  }
  messages << success_message;
  return exit_converted;
}

} // namespace vostrane
