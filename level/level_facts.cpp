#include "level_facts.h"

#include <algorithm>
#include <span>
#include <string_view>

namespace vostrane {
namespace {

// Whether the kept file holds `text` at file offset `offset`.
bool text_at(const KeptFile &kept, std::size_t offset, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (kept.byte(offset + i) != static_cast<std::uint8_t>(text[i])) {
      return false;
    }
  }
  return true;
}

} // namespace

LevelFacts facts_of(const LevelRead &read) {
  LevelFacts facts;
  if (!read.kind_known()) {
    return facts;
  }
  facts.kind = read.kind;
  const KindLayout &layout = layout_of(read.kind);
  const KeptFile kept = read.kept();

  facts.name_known = kept.reaches(var_name_end_offset);
  if (facts.name_known) {
    facts.data_section_length = kept.u16(data_section_length_offset);
    facts.var_header_length = kept.u16(var_header_length_offset);
    facts.var_data_length = kept.u16(var_data_length_offset);
    facts.type = kept.byte(var_type_offset);
    for (std::size_t i = 0; i < facts.name.size(); ++i) {
      facts.name[i] = kept.byte(var_name_offset + i);
    }
  }
  facts.header_known = kept.reaches(layout.level_data_offset);
  if (facts.header_known) {
    facts.var_data_length_copy = kept.u16(layout.var_data_length_copy_offset);
    facts.program_length = kept.u16(layout.program_length_offset);
    if (layout.has_version_and_flag) {
      facts.version = kept.byte(version_offset);
      facts.flag = kept.byte(flag_offset);
    }
    facts.body_prefix_matches =
        text_at(kept, layout.program_body_offset, layout.program_body_prefix);
  }
  facts.level_complete = read.outcome == Outcome::level;
  facts.checksum_present = kept.reaches(layout.checksum_offset() + checksum_size);
  if (facts.checksum_present) {
    facts.checksum_matches = kept.u16(layout.checksum_offset()) ==
                             checksum_of(kept.bytes.subspan(header_size - conversion_input_offset,
                                                            layout.data_section_length));
  }
  return facts;
}

UnusualSet unusual_traits(const LevelFacts &facts) {
  UnusualSet set = 0;
  const auto mark = [&set](Unusual trait) { set |= static_cast<unsigned>(trait); };
  const KindLayout &layout = layout_of(facts.kind);
  if (facts.name_known) {
    if (!std::equal(name_prefix.begin(), name_prefix.end(), facts.name.begin(),
                    [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; })) {
      mark(Unusual::foreign_name);
    }
    if (facts.type != protected_program_type && facts.type != program_type) {
      mark(Unusual::not_a_program);
    }
    if (facts.data_section_length != layout.data_section_length ||
        facts.var_header_length != layout.var_header_length ||
        facts.var_data_length != layout.var_data_length) {
      mark(Unusual::other_lengths);
    }
  }
  if (facts.header_known) {
    if (facts.var_data_length_copy != layout.var_data_length ||
        facts.program_length != layout.program_length) {
      mark(Unusual::other_lengths);
    }
    if (!facts.body_prefix_matches) {
      mark(Unusual::other_body);
    }
    // A file of another length keeps its checksum elsewhere, and its length already tells; a
    // file cut short is that already.
    if (facts.level_complete && facts.data_section_length == layout.data_section_length) {
      if (!facts.checksum_present) {
        mark(Unusual::no_checksum);
      } else if (!facts.checksum_matches) {
        mark(Unusual::wrong_checksum);
      }
    }
  }
  return set;
}

} // namespace vostrane
