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

// The fields of the variable that starts at file offset `start`, each read where it lies in a
// level file whose data section starts there: those of the file's own variable at
// `header_size`, those of a group's entry at its offset.
void read_variable(const KeptFile &kept, std::size_t start, LevelFacts &facts) {
  const KindLayout &layout = layout_of(kept.kind);
  const auto field = [start](std::size_t level_offset) {
    return start + level_offset - header_size;
  };
  facts.name_known = kept.reaches(field(var_name_end_offset));
  if (facts.name_known) {
    facts.var_header_length = kept.u16(field(var_header_length_offset));
    facts.var_data_length = kept.u16(field(var_data_length_offset));
    facts.type = kept.byte(field(var_type_offset));
    for (std::size_t i = 0; i < facts.name.size(); ++i) {
      facts.name[i] = kept.byte(field(var_name_offset) + i);
    }
    // A backup's header holds no name, and its type lies elsewhere: the variable as the
    // contents read it says so.
    const Variable variable = variable_at(kept, start);
    if (variable.name_known) {
      facts.type = variable.type;
      facts.name = variable.name;
    }
  }
  facts.header_known = kept.reaches(field(layout.level_data_offset));
  if (facts.header_known) {
    facts.var_data_length_copy = kept.u16(field(layout.var_data_length_copy_offset));
    facts.program_length = kept.u16(field(layout.program_length_offset));
    if (layout.has_version_and_flag) {
      facts.version = kept.byte(field(version_offset));
      facts.flag = kept.byte(field(flag_offset));
    }
    facts.body_prefix_matches =
        text_at(kept, field(layout.program_body_offset), layout.program_body_prefix);
  }
}

// The ways the variable the facts describe differs from a level's: its name, type, lengths and
// body, as far as they are known.
UnusualSet variable_traits(const LevelFacts &facts) {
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
    if (facts.var_header_length != layout.var_header_length ||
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
  }
  return set;
}

// The ways the file around that variable differs from a level file's: its data-section length
// and its checksum.
UnusualSet file_traits(const LevelFacts &facts) {
  UnusualSet set = 0;
  const auto mark = [&set](Unusual trait) { set |= static_cast<unsigned>(trait); };
  const KindLayout &layout = layout_of(facts.kind);
  if (facts.name_known && facts.data_section_length != layout.data_section_length) {
    mark(Unusual::other_lengths);
  }
  // A file of another length keeps its checksum elsewhere, and its length already tells; a
  // file cut short is that already.
  if (facts.header_known && facts.level_complete &&
      facts.data_section_length == layout.data_section_length) {
    if (!facts.checksum_present) {
      mark(Unusual::no_checksum);
    } else if (!facts.checksum_matches) {
      mark(Unusual::wrong_checksum);
    }
  }
  return set;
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

  read_variable(kept, header_size, facts);
  if (facts.name_known) {
    facts.data_section_length = kept.u16(data_section_length_offset);
  }
  facts.level_complete = read.outcome() == Outcome::level;
  facts.checksum_present = kept.reaches(layout.checksum_offset() + checksum_size);
  if (facts.checksum_present) {
    facts.checksum_matches = kept.u16(layout.checksum_offset()) ==
                             checksum_of(kept.bytes.subspan(header_size - conversion_input_offset,
                                                            layout.data_section_length));
  }
  return facts;
}

UnusualSet unusual_traits(const LevelFacts &facts) {
  return variable_traits(facts) | file_traits(facts);
}

UnusualSet traits_of(const LevelRead &read) {
  return read.outcome() == Outcome::level ? unusual_traits(facts_of(read)) : 0;
}

UnusualSet traits_of(const LevelRead &read, const LevelFacts &facts) {
  return read.outcome() == Outcome::level ? unusual_traits(facts) : 0;
}

UnusualSet entry_traits(const KeptFile &file, const Variable &entry) {
  LevelFacts facts;
  facts.kind = file.kind;
  read_variable(file, entry.offset, facts);
  return variable_traits(facts);
}

std::size_t whole_levels(const KeptFile &file) {
  Variables variables(file);
  std::size_t levels = 0;
  while (variables.next()) {
    if (variables.current_outcome() == Outcome::level) {
      ++levels;
    }
  }
  return levels;
}

std::size_t levels_held(const LevelRead &read) {
  if (read.kind_known() && read.verdict.group) {
    return whole_levels(read.kept());
  }
  return read.outcome() == Outcome::level ? 1 : 0;
}

DisplayName listed_name(const ConvertedFile &converted_level) {
  const KeptFile file{converted_level.kind,
                      converted_level.bytes().subspan(conversion_input_offset)};
  const Variable level = variable_at(file, header_size);
  return display_name(level.type, level.name);
}

} // namespace vostrane
