// Conversion of a level between the TI-83 and the TI-83 Plus program file.
//
// A conversion takes two pieces from the input, the name suffix and the level data; every other
// byte of the output comes from the layout constants. It works on bytes in memory, checks
// nothing and reports nothing: deciding whether an input is convertible and writing the result
// are the caller's business.
#pragma once

#include "calc_file_layout.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vostrane {

/// File offset of the first byte that a conversion reads: the byte after the kind letter.
inline constexpr std::size_t conversion_input_offset = kind_letter_offset + 1;

/// Returns how many bytes a conversion reads from a file of kind `from`, counted from just after
/// the kind letter through the last level data byte. The input's checksum is not among them.
constexpr std::size_t input_size(LevelKind from) {
  return layout_of(from).level_data_offset + level_data_size - conversion_input_offset;
}

/// The largest `input_size` of the two kinds.
inline constexpr std::size_t max_input_size =
    std::max(input_size(LevelKind::ti83), input_size(LevelKind::ti83_plus));

/// A whole file of the given kind.
template <LevelKind Kind> using LevelFile = std::array<std::uint8_t, layout_of(Kind).file_size()>;

/// The bytes that a conversion from a file of the given kind reads (see `input_size`).
template <LevelKind From> using ConversionInput = std::span<const std::uint8_t, input_size(From)>;

/// The last three bytes of a variable name, after "NUROM": all a level's name carries over.
using NameSuffix = std::array<std::uint8_t, name_suffix_size>;

/// The checksum of a data section: the low 16 bits of the sum of its bytes.
std::uint16_t checksum_of(std::span<const std::uint8_t> data_section);

/// Converts a TI-83 level to the TI-83 Plus form. `input` holds the TI-83 file from just after
/// its kind letter. Returns the whole TI-83 Plus file: the input's name suffix and level data in
/// the layout's constant fields, and the checksum of the data section as written.
LevelFile<LevelKind::ti83_plus> convert_to_plus(ConversionInput<LevelKind::ti83> input);

/// Converts a TI-83 Plus level to the TI-83 form. `input` holds the TI-83 Plus file from just
/// after its kind letter. Returns the whole TI-83 file: the input's name suffix and level data
/// in the layout's constant fields, and the checksum of the data section as written.
LevelFile<LevelKind::ti83> convert_from_plus(ConversionInput<LevelKind::ti83_plus> input);

/// The most bytes a converted file holds: a group file whose data section is as long as one
/// can be.
inline constexpr std::size_t max_converted_size =
    header_size + max_data_section_length + checksum_size;

/// A converted file of either kind: a level file, or a group file of levels. Large, so that
/// it is filled in place and never copied.
struct ConvertedFile {
  LevelKind kind = LevelKind::ti83;
  /// Left uninitialized past `size`.
  std::array<std::uint8_t, max_converted_size> storage;
  std::size_t size = 0;

  /// The whole file.
  std::span<const std::uint8_t> bytes() const {
    return std::span<const std::uint8_t>(storage).first(size);
  }
};

/// Converts a level of kind `from` to the other kind, as `convert_to_plus` or
/// `convert_from_plus` would, written straight into `file`. `input` holds at least
/// `input_size(from)` bytes, from just after the kind letter.
void convert_level(LevelKind from, std::span<const std::uint8_t> input, ConvertedFile &file);

/// Converts a level as `convert_level` does, but under the name "NUROM" followed by `suffix`
/// rather than the input's own name suffix; the checksum is that of the data section as written.
void convert_renamed(LevelKind from, std::span<const std::uint8_t> input, const NameSuffix &suffix,
                     ConvertedFile &file);

/// The characters a proposed name suffix is made of, in the order proposals go through them.
inline constexpr std::string_view free_name_characters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

/// The calculator names already taken, as far as they matter to `free_calculator_name`: those
/// that are "NUROM" and three of `free_name_characters`. Every other name is let through, since
/// no proposal can be it.
class TakenNames {
public:
  /// Notes a name as taken: its bytes as a file stores them, or as `display_name` shows them;
  /// either ends at its first 0x00 byte.
  void take(std::span<const std::uint8_t> name);
  /// Forgets every name taken.
  void clear() { words_ = {}; }

private:
  static constexpr std::size_t candidates =
      free_name_characters.size() * free_name_characters.size() * free_name_characters.size();
  // One bit per candidate suffix, by its place in the order of proposals.
  std::array<std::uint64_t, (candidates + 63) / 64> words_{};

  friend std::optional<NameSuffix> free_calculator_name(const TakenNames &taken);
};

/// Proposes a name for a level that no taken name is: "NUROM", by which the game finds its
/// levels, and three of `free_name_characters` (so a player can type it), the first free one in
/// the order "AAA", "AAB", ... "AA9", "ABA", ... "999". Nothing when all of them are taken.
std::optional<NameSuffix> free_calculator_name(const TakenNames &taken);

/// The name suffix of a calculator name a player gives a level, as typed (UTF-8): "NUROM" and
/// three of `free_name_characters`, letters in either case, spaces around it left out. Nothing
/// for any other text: the game lists only levels named "NUROM" and three more, and a name of
/// other characters might not be typed on the calculator.
std::optional<NameSuffix> given_name_suffix(std::span<const std::uint8_t> typed);

/// Converts a group file of `levels` levels of kind `from` into a group file of the other kind,
/// into `file`: each level converted as `convert_level` converts a level file, in the same
/// order, under the file header of a converted level with the length of all of them, and the
/// checksum over them all. `input` holds the group from just after its kind letter through its
/// last level.
void convert_group(LevelKind from, std::span<const std::uint8_t> input, std::size_t levels,
                   ConvertedFile &file);

} // namespace vostrane
