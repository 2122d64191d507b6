// What a file's data section holds. A level file holds one variable, the level; a group file
// (.83g, .8xg) holds several one after another, each laid out as a level file's variable is.
// A file is a level only when its data section holds exactly one level: a larger variable (an
// AppVar, a picture, a long program) is never cut down to one, since everything after its first
// 1,650 bytes would be lost.
#pragma once

#include "level_converter.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vostrane {

/// What one variable of a data section is, as far as the file shows it.
enum class VariableShape {
  /// The file ends before the fields that tell: its lengths, type and program length.
  cut_short,
  /// Its header length is not its kind's, or its two data lengths differ.
  malformed,
  /// Another variable: a type other than a program, or lengths other than a level's.
  other,
  /// A program or protected program laid out exactly as a level is.
  level,
};

/// One variable of a data section.
struct Variable {
  VariableShape shape = VariableShape::cut_short;
  /// File offset of its first byte, the header length.
  std::size_t offset = 0;
  /// Its size, header and data, as its header states it; 0 where its lengths are not known.
  std::size_t size = 0;
  /// Whether the file holds all of it.
  bool whole = false;
  /// Whether its name and type are known (the file reaches the end of its name).
  bool name_known = false;
  std::uint8_t type = 0;
  /// The 8-byte name, padded with 0x00.
  std::array<std::uint8_t, 8> name{};
};

/// The most bytes a reader keeps of a file: from just after its kind letter through the
/// checksum after the longest data section.
inline constexpr std::size_t max_kept_size =
    header_size + max_data_section_length + checksum_size - conversion_input_offset;

/// The bytes a reader kept of a file: from just after its kind letter, as far as the file goes
/// and at most through the checksum after its data section.
struct KeptFile {
  LevelKind kind = LevelKind::ti83;
  std::span<const std::uint8_t> bytes;

  /// Whether the file reaches file offset `end` (exclusive).
  bool reaches(std::size_t end) const { return bytes.size() + conversion_input_offset >= end; }
  std::uint8_t byte(std::size_t offset) const { return bytes[offset - conversion_input_offset]; }
  std::uint16_t u16(std::size_t offset) const {
    return static_cast<std::uint16_t>(byte(offset) | (byte(offset + 1) << 8U));
  }
  /// The data-section length the file states; it must reach it.
  std::size_t data_section_length() const { return u16(data_section_length_offset); }
};

/// The variable that starts at file offset `offset`.
Variable variable_at(const KeptFile &file, std::size_t offset);

/// The verdict on an input, on a group, or on one entry of a group: every front end words
/// these and decides nothing of its own.
enum class Outcome {
  /// One level: it converts.
  level,
  /// A group file of whole levels and nothing else: it converts whole.
  group_of_levels,
  /// The first word of the input, cut at six characters, is not "**TI83"; or there is none.
  not_a_level,
  /// The character after the signature token (whitespace skipped) is neither kind letter.
  unknown_kind_letter,
  /// A level that the file cuts short, or a file that ends before its data-section length.
  incomplete,
  /// One variable that is not a level (a backup among them), or an empty data section.
  other_variable,
  /// A group holding a variable that is not a level, as well as levels.
  group_with_other,
  /// A group holding other calculator files and no level at all.
  group_without_levels,
  /// A group that the file cuts short.
  group_incomplete,
  /// Variables whose lengths do not add up to the data section.
  damaged,
};

/// The name of each outcome, by its value, for front ends that pass outcomes on by name.
inline constexpr std::array<std::string_view, 10> outcome_names = {"level",
                                                                   "group-of-levels",
                                                                   "not-a-level",
                                                                   "unknown-kind-letter",
                                                                   "incomplete",
                                                                   "other-variable",
                                                                   "group-with-other",
                                                                   "group-without-levels",
                                                                   "group-incomplete",
                                                                   "damaged"};

/// Whether the outcome is a conversion.
constexpr bool converts(Outcome outcome) {
  return outcome == Outcome::level || outcome == Outcome::group_of_levels;
}

/// Whether the outcome names the entry at fault (`Verdict::fault_index`): a group refused for
/// one of its entries, or a file whose lengths do not add up at one.
constexpr bool names_entry(Outcome outcome) {
  return outcome == Outcome::group_with_other || outcome == Outcome::group_incomplete ||
         outcome == Outcome::damaged;
}

/// The variables of the data section in order, through the first that cannot be followed to
/// the next: one cut short, one malformed, or one that runs past the end of the data section.
/// The file must reach its data-section length. Holds nothing but the variable it is at.
class Variables {
public:
  explicit Variables(const KeptFile &file);
  /// Moves to the next variable (the first, on the first call); false once there is none.
  bool next();
  const Variable &current() const { return current_; }
  /// Whether the variable it is at runs past the end of the data section.
  bool current_overruns() const {
    return current_.size != 0 && current_.offset + current_.size > end_;
  }
  /// What ends a walk of a group at the variable it is at: lengths that do not add up (a
  /// malformed variable, or one that runs past the data section), the file's end inside it,
  /// or nothing.
  enum class Fault { none, damaged, cut_short };
  Fault current_fault() const {
    if (current_.shape == VariableShape::malformed || current_overruns()) {
      return Fault::damaged;
    }
    if (current_.shape == VariableShape::cut_short || !current_.whole) {
      return Fault::cut_short;
    }
    return Fault::none;
  }
  /// What the variable it is at comes to on its own: a whole level, another variable, cut
  /// short (`incomplete`) or `damaged`.
  Outcome current_outcome() const;

private:
  KeptFile file_;
  std::size_t end_;
  std::size_t offset_;
  bool stopped_ = false;
  Variable current_;
};

/// The verdict on a file, and where it was found. A file whose data-section length is a level's
/// is a level (or cut short, or not a level) by its one variable; one whose first variable
/// leaves no room for another before the data section ends is damaged; any other is a group
/// file, a group of levels only when every variable is a whole level and together they fill the
/// data section exactly.
struct Verdict {
  Outcome outcome = Outcome::incomplete;
  /// Whether the file holds, or claims to hold, more than one variable: a front end lists its
  /// entries one by one, each by `Variables::current_outcome`.
  bool group = false;
  /// The levels it holds: 1 for a level, the number of variables for a group of levels.
  std::size_t levels = 0;
  /// For a group that is refused, and a file that is damaged: the first variable at fault,
  /// counted from 0.
  std::size_t fault_index = 0;
  Variable fault;
};

/// Judges the file.
Verdict judge(const KeptFile &file);

/// What a player calls a variable of the given type ("a picture", "an AppVar"), as the
/// calculators of both kinds, and the later models whose files share their layout, use the type
/// codes; empty for a code no calculator uses.
std::string_view type_name(std::uint8_t type);

/// A variable's name as the calculator lists it, in UTF-8: up to its first 0x00 byte, which
/// ends a short name;
/// a tokenised name spelled out (Pic1, L1, Y1, [A], Str1, GDB1, Image1, a real number's
/// letter); 0x5B as the calculator's theta; any other byte outside printable ASCII as "?".
struct DisplayName {
  std::array<char, 24> text{};
  std::size_t size = 0;

  std::string_view view() const { return {text.data(), size}; }
};
DisplayName display_name(std::uint8_t type, std::span<const std::uint8_t> name);

} // namespace vostrane
