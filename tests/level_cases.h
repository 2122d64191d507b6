// The levels every conversion test runs through: standard files, and files whose other fields
// hold foreign values. Shared by the unit tests and the libtifiles read-back.
#pragma once

#include "level_fixture.h"

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace cases {

using fixture::Bytes;

struct LevelCase {
  std::string name;
  fixture::Level level;
};

inline void PrintTo(const LevelCase &level_case, std::ostream *os) {
  *os << level_case.name;
}

inline std::vector<LevelCase> standard_levels() {
  return {
      LevelCase{"LettersSuffix", {{'A', 'B', 'C'}, fixture::level_pattern(7, 3)}},
      // A name shorter than eight characters ends in zero bytes.
      LevelCase{"ZeroSuffix", {{0x00, 0x00, 0x00}, fixture::level_pattern(1, 0)}},
      LevelCase{"HighBytesWrapTheChecksum", {{0xFF, 0xFE, 0x80}, Bytes(fixture::level_size, 0xFF)}},
      LevelCase{"EmptyLevel", {{'1', 0x00, 'Z'}, Bytes(fixture::level_size, 0x00)}},
      // A checksum with bit 15 set, in both kinds (D234 and D3D6).
      LevelCase{"SpacesSetChecksumBit15", {{'S', 'P', 'C'}, Bytes(fixture::level_size, ' ')}}};
}

/// A standard file of one kind with `bytes` written over it at `offset`: a field that the
/// conversion does not take from its input.
struct ForeignField {
  std::string name;
  bool from_ti83;
  std::size_t offset;
  Bytes bytes;
  /// Whether the reader takes such a file for a level; one whose lengths are not a level's it
  /// refuses, though the conversion routines themselves would still rewrite it.
  bool is_level = true;
};

inline void PrintTo(const ForeignField &field, std::ostream *os) {
  *os << field.name;
}

/// The level that every foreign-field input holds.
inline const fixture::Level foreign_level{{'x', 'y', 'z'}, fixture::level_pattern(13, 101)};

inline std::vector<ForeignField> foreign_fields() {
  return {
      ForeignField{"Ti83NamePrefix", true, 60, {'Q', 'W', 'E', 'R', 'T'}},
      ForeignField{"Ti83Type05", true, 59, {0x05}},
      ForeignField{"Ti83Lengths", true, 53, {0xFF, 0xFF, 0x00, 0x00, 0x12, 0x34}, false},
      ForeignField{"Ti83RepeatedLengths", true, 68, {0x01, 0x02, 0x03, 0x04}, false},
      ForeignField{"Ti83OwnChecksum", true, 1722, {0xAB, 0xCD}},
      ForeignField{"Ti83Comment", true, 11, {'h', 'e', 'l', 'l', 'o', 0x00}},
      ForeignField{"PlusVersionAndFlag", false, 68, {0x0B, 0x80}},
      ForeignField{"PlusBodyPrefix", false, 74, {'A', 'B', 'C', 'D', 'E'}},
      ForeignField{"PlusNameAndType", false, 59, {0x05, 'n', 'u', 'r'}},
      ForeignField{"PlusOwnChecksum", false, 1729, {0x00, 0x00}},
  };
}

/// The input file of a foreign-field case.
inline Bytes foreign_input(const ForeignField &field) {
  Bytes input =
      field.from_ti83 ? fixture::ti83_file(foreign_level) : fixture::ti83_plus_file(foreign_level);
  std::copy(field.bytes.begin(), field.bytes.end(),
            input.begin() + static_cast<std::ptrdiff_t>(field.offset));
  return input;
}

} // namespace cases
