// Level files assembled field by field from the two layout tables, written out here as literal
// bytes so that the tests do not depend on the program's own constants.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace fixture {

using Bytes = std::vector<std::uint8_t>;

/// What a conversion carries over: the last three bytes of the variable name and the level.
struct Level {
  std::array<std::uint8_t, 3> name_suffix;
  Bytes data; // 1650 bytes
};

inline constexpr std::size_t level_size = 1650;
inline constexpr std::size_t ti83_file_size = 55 + 1667 + 2;
inline constexpr std::size_t ti83_plus_file_size = 55 + 1674 + 2;

/// Level data whose byte i is (i * step + start) mod 256.
inline Bytes level_pattern(unsigned step, unsigned start) {
  Bytes data(level_size);
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<std::uint8_t>((i * step + start) & 0xFFU);
  }
  return data;
}

inline void append(Bytes &file, std::string_view text) {
  file.insert(file.end(), text.begin(), text.end());
}
inline void append(Bytes &file, std::initializer_list<std::uint8_t> bytes) {
  file.insert(file.end(), bytes.begin(), bytes.end());
}
template <typename Range> void append_range(Bytes &file, const Range &bytes) {
  file.insert(file.end(), bytes.begin(), bytes.end());
}

/// Appends the checksum: the low 16 bits of the sum of every byte after the 55-byte header.
inline void append_checksum(Bytes &file) {
  unsigned sum = 0;
  for (std::size_t i = 55; i < file.size(); ++i) {
    sum += file[i];
  }
  append(file,
         {static_cast<std::uint8_t>(sum & 0xFFU), static_cast<std::uint8_t>((sum >> 8U) & 0xFFU)});
}

inline void append_common_header(Bytes &file, std::string_view signature) {
  file.reserve(ti83_plus_file_size);
  append(file, signature);
  append(file, {0x1A, 0x0A, 0x00});
  append(file, "Frimlets level converted by Zelvorquin    ");
}

/// A TI-83 program file (.83p) holding the level.
inline Bytes ti83_file(const Level &level) {
  Bytes file;
  append_common_header(file, "**TI83**");
  append(file, {0x83, 0x06}); // data-section length 1667
  append(file, {0x0B, 0x00}); // variable header length 11
  append(file, {0x74, 0x06}); // variable data length 1652
  append(file, {0x06});       // protected program
  append(file, "NUROM");
  append_range(file, level.name_suffix);
  append(file, {0x74, 0x06}); // variable data length again
  append(file, {0x72, 0x06}); // program length 1650
  append_range(file, level.data);
  append_checksum(file);
  return file;
}

/// A TI-83 Plus program file (.8xp) holding the level.
inline Bytes ti83_plus_file(const Level &level) {
  Bytes file;
  append_common_header(file, "**TI83F*");
  append(file, {0x8A, 0x06}); // data-section length 1674
  append(file, {0x0D, 0x00}); // variable header length 13
  append(file, {0x79, 0x06}); // variable data length 1657
  append(file, {0x06});       // protected program
  append(file, "NUROM");
  append_range(file, level.name_suffix);
  append(file, {0x00, 0x00}); // version, flag
  append(file, {0x79, 0x06}); // variable data length again
  append(file, {0x77, 0x06}); // program length 1655
  append(file, "NUROM");      // program body prefix
  append_range(file, level.data);
  append_checksum(file);
  return file;
}

/// The data section of a whole file: what a group file holds for each of its variables.
inline Bytes data_section(const Bytes &file) {
  return {file.begin() + 55, file.end() - 2};
}

inline void append_u16(Bytes &file, std::size_t value) {
  append(file, {static_cast<std::uint8_t>(value & 0xFFU), static_cast<std::uint8_t>(value >> 8U)});
}

/// One variable as a data section holds it: header length (11, or 13 with version and flag),
/// data length, type, name padded to 8 bytes with 0x00, version and flag (TI-83 Plus), data
/// length again, data.
inline Bytes variable(bool plus, std::uint8_t type, std::string_view name, const Bytes &data,
                      std::uint8_t flag = 0x00) {
  Bytes bytes;
  append_u16(bytes, plus ? 13 : 11);
  append_u16(bytes, data.size());
  append(bytes, {type});
  append(bytes, name.substr(0, 8));
  bytes.resize(bytes.size() + 8 - std::min<std::size_t>(name.size(), 8), 0x00);
  if (plus) {
    append(bytes, {0x00, flag});
  }
  append_u16(bytes, data.size());
  append_range(bytes, data);
  return bytes;
}

/// A file of either kind whose data section holds `variables` one after another: a group file
/// when there are several. Its comment is the converter's.
inline Bytes calculator_file(bool plus, const std::vector<Bytes> &variables) {
  Bytes file;
  append_common_header(file, plus ? "**TI83F*" : "**TI83**");
  std::size_t length = 0;
  for (const Bytes &v : variables) {
    length += v.size();
  }
  append_u16(file, length);
  for (const Bytes &v : variables) {
    append_range(file, v);
  }
  append_checksum(file);
  return file;
}

/// A backup of a calculator's memory (.83b): one variable whose header is its length 9, the
/// first part's length, type 0x13, the second and third parts' lengths and an address; then each
/// part after its length. Parts of 1,200, 300 and 40 bytes.
inline Bytes backup_file(bool plus) {
  const std::size_t sizes[] = {1200, 300, 40};
  Bytes bytes;
  append_u16(bytes, 9);
  append_u16(bytes, sizes[0]);
  append(bytes, {0x13});
  append_u16(bytes, sizes[1]);
  append_u16(bytes, sizes[2]);
  append_u16(bytes, 0x8A3F); // the address of the first part in the calculator's memory
  for (const std::size_t size : sizes) {
    append_u16(bytes, size);
    bytes.resize(bytes.size() + size, static_cast<std::uint8_t>(size & 0xFFU));
  }
  return calculator_file(plus, {bytes});
}

/// The bytes of a text.
inline Bytes text(std::string_view s) {
  return {s.begin(), s.end()};
}

/// The parts one after the other.
inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

/// The first `size` bytes of a file.
inline Bytes cut(const Bytes &file, std::size_t size) {
  return {file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size)};
}

/// A file whose first six bytes, the signature token, are replaced by `start`.
inline Bytes after_token(const Bytes &start, const Bytes &file) {
  return concat({start, Bytes(file.begin() + 6, file.end())});
}

/// The low 16 bits of the sum of the data section of a whole file (everything between the
/// header and the checksum).
inline unsigned data_section_sum(const Bytes &file) {
  unsigned sum = 0;
  for (std::size_t i = 55; i + 2 < file.size(); ++i) {
    sum += file[i];
  }
  return sum & 0xFFFFU;
}

/// The checksum stored in the last two bytes of a file.
inline unsigned stored_checksum(const Bytes &file) {
  return file[file.size() - 2] | (unsigned{file[file.size() - 1]} << 8U);
}

} // namespace fixture
