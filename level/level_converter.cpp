#include "level_converter.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <string_view>

namespace vostrane {
namespace {

// Plain loops and iterator algorithms only: some standard libraries in use (older libc++,
// emscripten's) lack the std::ranges algorithms.
void put_bytes(std::span<std::uint8_t> file, std::size_t offset,
               std::span<const std::uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(), file.subspan(offset, bytes.size()).begin());
}

void put_text(std::span<std::uint8_t> file, std::size_t offset, std::string_view text) {
  std::transform(text.begin(), text.end(), file.subspan(offset, text.size()).begin(),
                 [](char c) { return static_cast<std::uint8_t>(c); });
}

void put_u16(std::span<std::uint8_t> file, std::size_t offset, std::uint16_t value) {
  file[offset] = static_cast<std::uint8_t>(value & 0xFFU);
  file[offset + 1] = static_cast<std::uint8_t>(value >> 8U);
}

// The file header of a file of layout `to` whose data section is `length` bytes long.
void write_header(const KindLayout &to, std::uint16_t length, std::span<std::uint8_t> file) {
  put_text(file, signature_offset, signature_start);
  put_text(file, signature_end_offset, to.signature_end);
  put_bytes(file, signature_tail_offset, signature_tail);
  put_text(file, file_comment_offset, file_comment);
  put_u16(file, data_section_length_offset, length);
}

// Every field of a level's variable, laid out as `to` lays it out, at the offsets it has in a
// level file of that layout: the span starts where such a file would.
void write_variable(const KindLayout &to, const NameSuffix &name_suffix,
                    std::span<const std::uint8_t, level_data_size> level_data,
                    std::span<std::uint8_t> file) {
  put_u16(file, var_header_length_offset, to.var_header_length);
  put_u16(file, var_data_length_offset, to.var_data_length);
  file[var_type_offset] = protected_program_type;
  put_text(file, var_name_offset, name_prefix);
  put_bytes(file, name_suffix_offset, name_suffix);
  if (to.has_version_and_flag) {
    file[version_offset] = version_and_flag_value;
    file[flag_offset] = version_and_flag_value;
  }
  put_u16(file, to.var_data_length_copy_offset, to.var_data_length);
  put_u16(file, to.program_length_offset, to.program_length);

  put_text(file, to.program_body_offset, to.program_body_prefix);
  put_bytes(file, to.level_data_offset, level_data);
}

// Taken over the bytes actually written, so it matches the file whatever the input's own name,
// type or lengths held.
void write_checksum(std::size_t length, std::span<std::uint8_t> file) {
  put_u16(file, header_size + length, checksum_of(file.subspan(header_size, length)));
}

// The name suffix of a level, read from `input` (from just after its kind letter): both kinds
// keep it at the same offset.
NameSuffix suffix_of(std::span<const std::uint8_t> input) {
  NameSuffix suffix;
  std::copy_n(input.begin() + (name_suffix_offset - conversion_input_offset), suffix.size(),
              suffix.begin());
  return suffix;
}

// The level data of a level of kind `from`, read from `input` (from just after its kind letter).
std::span<const std::uint8_t, level_data_size> level_data_of(LevelKind from,
                                                             std::span<const std::uint8_t> input) {
  return input.subspan(layout_of(from).level_data_offset - conversion_input_offset)
      .first<level_data_size>();
}

// Writes the whole file of the other kind that a level of kind `from` becomes under the name
// suffix given, into `file`; `input` holds at least `input_size(from)` bytes.
void write_level_file(LevelKind from, std::span<const std::uint8_t> input,
                      const NameSuffix &name_suffix, std::span<std::uint8_t> file) {
  const KindLayout &to = layout_of(other_kind(from));
  write_header(to, to.data_section_length, file);
  write_variable(to, name_suffix, level_data_of(from, input), file);
  write_checksum(to.data_section_length, file);
}

// Both directions are the same steps; only the layouts differ.
template <LevelKind From> LevelFile<other_kind(From)> convert(ConversionInput<From> input) {
  LevelFile<other_kind(From)> file{};
  write_level_file(From, input, suffix_of(input), file);
  return file;
}

} // namespace

LevelFile<LevelKind::ti83_plus> convert_to_plus(ConversionInput<LevelKind::ti83> input) {
  return convert<LevelKind::ti83>(input);
}

LevelFile<LevelKind::ti83> convert_from_plus(ConversionInput<LevelKind::ti83_plus> input) {
  return convert<LevelKind::ti83_plus>(input);
}

std::uint16_t checksum_of(std::span<const std::uint8_t> data_section) {
  const auto sum = std::accumulate(data_section.begin(), data_section.end(), std::uint32_t{0});
  return static_cast<std::uint16_t>(sum & 0xFFFFU);
}

void convert_level(LevelKind from, std::span<const std::uint8_t> input, ConvertedFile &file) {
  convert_renamed(from, input, suffix_of(input), file);
}

void convert_renamed(LevelKind from, std::span<const std::uint8_t> input, const NameSuffix &suffix,
                     ConvertedFile &file) {
  file.kind = other_kind(from);
  file.size = layout_of(file.kind).file_size();
  write_level_file(from, input.first(input_size(from)), suffix, file.storage);
}

namespace {

// The place of a character in the order of proposals, or none.
std::optional<std::size_t> place_of(std::uint8_t c) {
  const std::size_t place = free_name_characters.find(static_cast<char>(c));
  if (place == std::string_view::npos) {
    return std::nullopt;
  }
  return place;
}

// The place of a suffix in the order of proposals, if it is made of the characters proposed.
std::optional<std::size_t> place_of(const NameSuffix &suffix) {
  std::size_t place = 0;
  for (const std::uint8_t c : suffix) {
    const std::optional<std::size_t> p = place_of(c);
    if (!p) {
      return std::nullopt;
    }
    place = place * free_name_characters.size() + *p;
  }
  return place;
}

} // namespace

void TakenNames::take(std::span<const std::uint8_t> name) {
  name = name.first(
      static_cast<std::size_t>(std::find(name.begin(), name.end(), 0x00) - name.begin()));
  if (name.size() != name_prefix.size() + name_suffix_size ||
      !std::equal(name_prefix.begin(), name_prefix.end(), name.begin(),
                  [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; })) {
    return;
  }
  NameSuffix suffix;
  std::copy_n(name.begin() + name_prefix.size(), suffix.size(), suffix.begin());
  if (const std::optional<std::size_t> place = place_of(suffix)) {
    words_[*place / 64] |= std::uint64_t{1} << (*place % 64);
  }
}

std::optional<NameSuffix> free_calculator_name(const TakenNames &taken) {
  const std::size_t n = free_name_characters.size();
  for (std::size_t place = 0; place < TakenNames::candidates; ++place) {
    if ((taken.words_[place / 64] >> (place % 64) & 1U) != 0) {
      continue;
    }
    NameSuffix suffix;
    std::size_t rest = place;
    for (std::size_t i = suffix.size(); i-- > 0; rest /= n) {
      suffix[i] = static_cast<std::uint8_t>(free_name_characters[rest % n]);
    }
    return suffix;
  }
  return std::nullopt;
}

std::optional<NameSuffix> given_name_suffix(std::span<const std::uint8_t> typed) {
  const auto is_space = [](std::uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!typed.empty() && is_space(typed.front())) {
    typed = typed.subspan(1);
  }
  while (!typed.empty() && is_space(typed.back())) {
    typed = typed.first(typed.size() - 1);
  }
  if (typed.size() != name_prefix.size() + name_suffix_size) {
    return std::nullopt;
  }
  const auto upper = [](std::uint8_t c) {
    return c >= 'a' && c <= 'z' ? static_cast<std::uint8_t>(c - 'a' + 'A') : c;
  };
  if (!std::equal(
          name_prefix.begin(), name_prefix.end(), typed.begin(),
          [&](char p, std::uint8_t c) { return static_cast<std::uint8_t>(p) == upper(c); })) {
    return std::nullopt;
  }
  NameSuffix suffix;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    suffix[i] = upper(typed[name_prefix.size() + i]);
    if (!place_of(suffix[i])) {
      return std::nullopt;
    }
  }
  return suffix;
}

// However many levels fill a data section of one kind, their converted forms fit one of the
// other.
static_assert(max_data_section_length / ti83_layout.data_section_length *
                  ti83_plus_layout.data_section_length <=
              max_data_section_length);

void convert_group(LevelKind from, std::span<const std::uint8_t> input, std::size_t levels,
                   ConvertedFile &file) {
  const std::size_t from_length = layout_of(from).data_section_length;
  const KindLayout &to = layout_of(other_kind(from));
  const std::size_t length = levels * to.data_section_length;
  file.kind = other_kind(from);
  file.size = header_size + length + checksum_size;
  const std::span<std::uint8_t> out(file.storage);
  write_header(to, static_cast<std::uint16_t>(length), out);
  for (std::size_t i = 0; i < levels; ++i) {
    // The i-th level lies where a level file's would if its data section started there, in the
    // input and in the output alike.
    const std::span<const std::uint8_t> level = input.subspan(i * from_length);
    write_variable(to, suffix_of(level), level_data_of(from, level),
                   out.subspan(i * to.data_section_length));
  }
  // One pass over what was written, for all of them.
  write_checksum(length, out);
}

} // namespace vostrane
