// What a level file says of itself, and whether that is what an ordinary Frimlets level says.
//
// A conversion takes only the name suffix and the level data, so any program file of the right
// size converts. A front end that wants to warn before a player sends such a file to a
// calculator as a level asks these questions of what the reader found.
#pragma once

#include "level_reader.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vostrane {

/// The fields of an input as the input stores them, taken from what the reader kept (offsets
/// counted from its kind letter, as in a file that has no whitespace before it).
struct LevelFacts {
  LevelKind kind = LevelKind::ti83;
  /// Whether the input reached the end of its variable header and, for a TI-83 Plus file, the
  /// program body prefix: the fields below are then all known. An incomplete input may still
  /// have its `name` and `type` (see `name_known`).
  bool header_known = false;
  /// Whether the input reached the end of its variable name.
  bool name_known = false;
  /// Whether the input holds all of its level data (a conversion has what it needs).
  bool level_complete = false;
  /// The 8-byte variable name, as stored.
  std::array<std::uint8_t, 8> name{};
  /// The variable type.
  std::uint8_t type = 0;
  /// The stored lengths: data section, variable header, variable data (both copies), program.
  std::uint16_t data_section_length = 0;
  std::uint16_t var_header_length = 0;
  std::uint16_t var_data_length = 0;
  std::uint16_t var_data_length_copy = 0;
  std::uint16_t program_length = 0;
  /// TI-83 Plus only: the version and flag bytes, and whether the body starts with "NUROM".
  std::uint8_t version = 0;
  std::uint8_t flag = 0;
  bool body_prefix_matches = false;
  /// Whether the 2-byte checksum follows the level data, and whether it equals the low 16 bits
  /// of the sum of the data section that precedes it; both where a level keeps them.
  bool checksum_present = false;
  bool checksum_matches = false;
};

/// The facts of what `read_level` (or a `LevelReader`) found. For a read that failed before its
/// kind letter, nothing is known. A backup has no name: its type is a backup's and its name
/// empty.
LevelFacts facts_of(const LevelRead &read);

/// The ways in which a file that converts differs from an ordinary level, one bit each.
enum class Unusual : unsigned {
  /// The variable name does not start with "NUROM": another program.
  foreign_name = 1U << 0U,
  /// The variable type is neither a program (0x05) nor a protected program (0x06).
  not_a_program = 1U << 1U,
  /// A stored length differs from the level layout.
  other_lengths = 1U << 2U,
  /// A TI-83 Plus program body that does not start with "NUROM".
  other_body = 1U << 3U,
  /// The file's own checksum does not match its data section: it may be damaged.
  wrong_checksum = 1U << 4U,
  /// The file ends before its checksum.
  no_checksum = 1U << 5U,
};

/// A bit of `Unusual` with the name front ends know it by.
struct NamedUnusual {
  Unusual trait;
  std::string_view name;
};

/// The bits of `Unusual`, in that order, each with its name, for front ends that list them.
inline constexpr std::array<NamedUnusual, 6> all_unusual = {{
    {Unusual::foreign_name, "foreign-name"},
    {Unusual::not_a_program, "not-a-program"},
    {Unusual::other_lengths, "other-lengths"},
    {Unusual::other_body, "other-body"},
    {Unusual::wrong_checksum, "wrong-checksum"},
    {Unusual::no_checksum, "no-checksum"},
}};

/// A set of `Unusual` bits; 0 for an ordinary level.
using UnusualSet = unsigned;

/// Decides whether the file the facts describe is an ordinary level: returns the set of ways it
/// is not, 0 if it is one. Bytes after the checksum play no part, and the checksum is judged
/// only in a file that holds its whole level and whose data-section length is a level's. Only what
/// is known counts: a field the input never reached is neither ordinary nor unusual.
UnusualSet unusual_traits(const LevelFacts &facts);

/// The ways in which what the reader found differs from an ordinary level, where that counts:
/// for a level, which converts; 0 for any other outcome, which its outcome tells in full.
UnusualSet traits_of(const LevelRead &read);

/// The same, from `facts`, the facts of `read` as `facts_of` found them (not found again).
UnusualSet traits_of(const LevelRead &read, const LevelFacts &facts);

/// The ways in which a group's entry that is a whole level (`Variables::current_outcome`)
/// differs from an ordinary level, judged as the same variable in a level file of its own
/// would be, but for the checksum: a group keeps one for all of its entries.
UnusualSet entry_traits(const KeptFile &file, const Variable &entry);

/// How many of a group's entries are whole levels, whatever else it holds: the entries a
/// front end converts one by one. The file must reach its data-section length.
std::size_t whole_levels(const KeptFile &file);

/// How many whole levels what the reader found holds: 1 for a level, a group's whole levels
/// (`whole_levels`) whatever else it holds, else 0.
std::size_t levels_held(const LevelRead &read);

/// The name the calculator lists for a converted level file (`convert_level`): the name it
/// was given as the calculator spells it out.
DisplayName listed_name(const ConvertedFile &converted_level);

/// Whether `set` holds `trait`.
constexpr bool has(UnusualSet set, Unusual trait) {
  return (set & static_cast<unsigned>(trait)) != 0;
}

} // namespace vostrane
