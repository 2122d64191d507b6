// Byte layouts of the two calculator program files that carry a Frimlets level:
// the TI-83 program file (.83p) and the TI-83 Plus program file (.8xp).
//
// A file is a 55-byte header, a data section and a 2-byte checksum. Every number is a 16-bit
// unsigned integer stored low byte first; text fields are plain bytes with no terminator. The
// offsets below are file offsets. Where the two kinds differ, `KindLayout` holds the value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vostrane {

/// The kind of a level file; always taken from the file's content, never from its name.
enum class LevelKind { ti83, ti83_plus };

// ---- File header (offsets 0 to 54) ----

/// Offset of the 8-byte signature: "**TI83**" (TI-83) or "**TI83F*" (TI-83 Plus).
inline constexpr std::size_t signature_offset = 0;
/// The first six signature bytes, common to both kinds.
inline constexpr std::string_view signature_start = "**TI83";
/// Offset of the signature's last two bytes, which differ between the kinds.
inline constexpr std::size_t signature_end_offset = 6;
/// Offset of the kind letter, the first of the signature's last two bytes.
inline constexpr std::size_t kind_letter_offset = 6;
/// Offset of the signature tail.
inline constexpr std::size_t signature_tail_offset = 8;
/// The three bytes that follow the signature.
inline constexpr std::array<std::uint8_t, 3> signature_tail = {0x1A, 0x0A, 0x00};
/// Offset of the 42-byte file comment.
inline constexpr std::size_t file_comment_offset = 11;
/// The file comment written into every output: a 38-character text and four spaces.
inline constexpr std::string_view file_comment = "Frimlets level converted by Zelvorquin    ";
/// Offset of the data-section length.
inline constexpr std::size_t data_section_length_offset = 53;
/// Size of the file header; the data section starts right after it.
inline constexpr std::size_t header_size = 55;
/// The longest data section a file can state: its length is a 16-bit number.
inline constexpr std::size_t max_data_section_length = 0xFFFF;

static_assert(file_comment.size() == 42);
static_assert(file_comment_offset + file_comment.size() == data_section_length_offset);
static_assert(data_section_length_offset + 2 == header_size);

// ---- Variable header (start of the data section; same offsets in both kinds up to 67) ----
//
// A data section holds variables one after another: a level file one, a group file (.83g,
// .8xg) several. Each is laid out as a level's variable is: header length, data length, type,
// name, (version, flag,) data length again, data. The offsets below are those of a file's first
// variable; a later one has the same fields at the same distances from its own start.

/// Offset of the variable header length.
inline constexpr std::size_t var_header_length_offset = 55;
/// Offset of the variable data length (its first copy).
inline constexpr std::size_t var_data_length_offset = 57;
/// Offset of the variable type.
inline constexpr std::size_t var_type_offset = 59;
/// Variable type of a protected program, the type of every level.
inline constexpr std::uint8_t protected_program_type = 0x06;
/// Variable type of a program that is not protected.
inline constexpr std::uint8_t program_type = 0x05;
/// Offset of the 8-byte variable name.
inline constexpr std::size_t var_name_offset = 60;
/// The first five bytes of every level's variable name.
inline constexpr std::string_view name_prefix = "NUROM";
/// Offset of the name suffix, the last three bytes of the variable name; any byte values.
inline constexpr std::size_t name_suffix_offset = 65;
/// Size of the name suffix.
inline constexpr std::size_t name_suffix_size = 3;
/// Offset of the first byte after the variable name.
inline constexpr std::size_t var_name_end_offset = 68;

/// Offset of the version byte, in the kinds that have one.
inline constexpr std::size_t version_offset = 68;
/// Offset of the flag byte, in the kinds that have one.
inline constexpr std::size_t flag_offset = 69;
/// Value written for both the version and the flag.
inline constexpr std::uint8_t version_and_flag_value = 0x00;
/// The flag of a variable kept in archive memory, in the kinds that have one.
inline constexpr std::uint8_t archived_flag = 0x80;

static_assert(name_suffix_offset == var_name_offset + name_prefix.size());
static_assert(var_name_end_offset == name_suffix_offset + name_suffix_size);
static_assert(version_offset == var_name_end_offset && flag_offset == version_offset + 1);

// ---- Backup (.83b) ----
// A backup of the calculator's memory is one variable with a header of its own: after the
// header length, the first data part's length, the type, the second and third parts' lengths
// and an address; then the three parts, each after its 2-byte length. It has no name.

/// Variable header length of a backup.
inline constexpr std::uint16_t backup_header_length = 9;
/// Type of a backup.
inline constexpr std::uint8_t backup_type = 0x13;
/// Distance of a backup's type from the start of its variable.
inline constexpr std::size_t backup_type_at = 4;
/// Distances of its three data parts' lengths from the start of its variable.
inline constexpr std::array<std::size_t, 3> backup_part_length_at = {2, 5, 7};
/// Distance of its first data part's own length field from the start of its variable: the
/// header length field and the header.
inline constexpr std::size_t backup_parts_at = 2 + backup_header_length;

// ---- Program body ----

/// Size of the level data, opaque bytes that are copied and never interpreted.
inline constexpr std::size_t level_data_size = 1650;

/// Size of the checksum that follows the data section: the low 16 bits of the data section's
/// byte sum.
inline constexpr std::size_t checksum_size = 2;

/// The fields in which the two kinds differ.
struct KindLayout {
  /// Last two signature bytes; the first of them is the kind letter.
  std::string_view signature_end;
  /// Data-section length, at `data_section_length_offset`.
  std::uint16_t data_section_length;
  /// Counts the variable data length, type and name fields, and version and flag if present.
  std::uint16_t var_header_length;
  /// Program length field plus program body; stored twice.
  std::uint16_t var_data_length;
  /// Whether a version and a flag byte follow the variable name.
  bool has_version_and_flag;
  /// Offset of the second copy of the variable data length.
  std::size_t var_data_length_copy_offset;
  /// Offset of the program length.
  std::size_t program_length_offset;
  /// Size of the program body: body prefix plus level data.
  std::uint16_t program_length;
  /// Offset of the program body.
  std::size_t program_body_offset;
  /// Program body bytes that come before the level data.
  std::string_view program_body_prefix;
  /// Offset of the level data.
  std::size_t level_data_offset;

  constexpr char kind_letter() const { return signature_end[0]; }
  /// Size of a whole file of this kind: header, data section and checksum.
  constexpr std::size_t file_size() const {
    return header_size + data_section_length + checksum_size;
  }
  /// Offset of the checksum, right after the data section.
  constexpr std::size_t checksum_offset() const { return header_size + data_section_length; }
};

/// TI-83 program file (.83p).
inline constexpr KindLayout ti83_layout{
    .signature_end = "**",
    .data_section_length = 1667,
    .var_header_length = 11,
    .var_data_length = 1652,
    .has_version_and_flag = false,
    .var_data_length_copy_offset = 68,
    .program_length_offset = 70,
    .program_length = 1650,
    .program_body_offset = 72,
    .program_body_prefix = "",
    .level_data_offset = 72,
};

/// TI-83 Plus program file (.8xp): a version and a flag byte after the name, and a program body
/// that starts with "NUROM".
inline constexpr KindLayout ti83_plus_layout{
    .signature_end = "F*",
    .data_section_length = 1674,
    .var_header_length = 13,
    .var_data_length = 1657,
    .has_version_and_flag = true,
    .var_data_length_copy_offset = 70,
    .program_length_offset = 72,
    .program_length = 1655,
    .program_body_offset = 74,
    .program_body_prefix = "NUROM",
    .level_data_offset = 79,
};

/// Returns the layout of a file of the given kind.
constexpr const KindLayout &layout_of(LevelKind kind) {
  return kind == LevelKind::ti83 ? ti83_layout : ti83_plus_layout;
}

/// Returns the kind a file is converted to: the other one.
constexpr LevelKind other_kind(LevelKind kind) {
  return kind == LevelKind::ti83 ? LevelKind::ti83_plus : LevelKind::ti83;
}

// The per-kind values agree with each other and with the common fields.
constexpr bool is_consistent(const KindLayout &k) {
  const std::size_t version_and_flag = k.has_version_and_flag ? 2 : 0;
  return k.signature_end.size() == 2 &&
         k.var_header_length == 2 + 1 + name_prefix.size() + name_suffix_size + version_and_flag &&
         k.var_data_length_copy_offset == var_name_end_offset + version_and_flag &&
         k.program_length_offset == k.var_data_length_copy_offset + 2 &&
         k.program_body_offset == k.program_length_offset + 2 &&
         k.program_length == k.program_body_prefix.size() + level_data_size &&
         k.var_data_length == 2 + k.program_length &&
         k.level_data_offset == k.program_body_offset + k.program_body_prefix.size() &&
         k.level_data_offset + level_data_size == k.checksum_offset();
}
static_assert(is_consistent(ti83_layout));
static_assert(is_consistent(ti83_plus_layout));
static_assert(ti83_layout.kind_letter() == '*' && ti83_plus_layout.kind_letter() == 'F');
static_assert(ti83_layout.file_size() == 1724 && ti83_plus_layout.file_size() == 1731);

} // namespace vostrane
