#include "level_contents.h"

#include <algorithm>
#include <array>
#include <optional>

namespace vostrane {
namespace {

constexpr bool is_program_type(std::uint8_t type) {
  return type == protected_program_type || type == program_type;
}

// A backup's header, in place of a program's: its own header length and type.
bool is_backup(const KeptFile &file, std::size_t offset) {
  return file.u16(offset) == backup_header_length && file.reaches(offset + backup_parts_at) &&
         file.byte(offset + backup_type_at) == backup_type;
}

// Its header and its three parts, each after its length.
std::size_t backup_size(const KeptFile &file, std::size_t offset) {
  std::size_t size = backup_parts_at;
  for (const std::size_t at : backup_part_length_at) {
    size += std::size_t{2} + file.u16(offset + at);
  }
  return size;
}

} // namespace

Variable variable_at(const KeptFile &file, std::size_t offset) {
  const KindLayout &layout = layout_of(file.kind);
  // The distance of each field from the variable's start is the one it has in a level file.
  const auto field = [offset](std::size_t level_offset) {
    return offset + level_offset - var_header_length_offset;
  };
  Variable variable;
  variable.offset = offset;
  if (!file.reaches(field(var_data_length_offset))) {
    return variable;
  }
  if (file.u16(offset) != layout.var_header_length) {
    if (!is_backup(file, offset)) {
      variable.shape = VariableShape::malformed;
    } else {
      // Another calculator file, without a name.
      variable.shape = VariableShape::other;
      variable.name_known = true;
      variable.type = backup_type;
      variable.size = backup_size(file, offset);
      variable.whole = file.reaches(offset + variable.size);
    }
    return variable;
  }
  variable.name_known = file.reaches(field(var_name_end_offset));
  if (variable.name_known) {
    variable.type = file.byte(field(var_type_offset));
    for (std::size_t i = 0; i < variable.name.size(); ++i) {
      variable.name[i] = file.byte(field(var_name_offset) + i);
    }
  }
  const std::size_t copy_offset = field(layout.var_data_length_copy_offset);
  if (!file.reaches(copy_offset + 2)) {
    return variable;
  }
  const std::size_t data_length = file.u16(field(var_data_length_offset));
  if (file.u16(copy_offset) != data_length) {
    variable.shape = VariableShape::malformed;
    return variable;
  }
  variable.size = field(layout.program_length_offset) - offset + data_length;
  variable.whole = file.reaches(offset + variable.size);
  // A program's data starts with its length; a variable too short to hold one is no program.
  const std::size_t program_length_end = field(layout.program_length_offset) + 2;
  if (data_length >= 2 && !file.reaches(program_length_end)) {
    return variable;
  }
  const bool level = is_program_type(variable.type) && data_length == layout.var_data_length &&
                     file.u16(field(layout.program_length_offset)) == layout.program_length;
  variable.shape = level ? VariableShape::level : VariableShape::other;
  return variable;
}

Variables::Variables(const KeptFile &file)
    : file_(file), end_(header_size + file.data_section_length()), offset_(header_size) {}

bool Variables::next() {
  if (stopped_ || offset_ >= end_) {
    return false;
  }
  current_ = variable_at(file_, offset_);
  stopped_ = current_.size == 0 || current_overruns() || !current_.whole;
  offset_ += current_.size;
  return true;
}

Outcome Variables::current_outcome() const {
  if (current_.shape == VariableShape::other) {
    return Outcome::other_variable;
  }
  switch (current_fault()) {
  case Variables::Fault::damaged:
    return Outcome::damaged;
  case Variables::Fault::cut_short:
    return Outcome::incomplete;
  case Variables::Fault::none:
    break;
  }
  return Outcome::level;
}

namespace {

// A file whose data-section length is a level's is a level, cut short, or not a level, by its
// one variable.
Verdict judge_level_file(const Variable &variable) {
  Verdict verdict;
  verdict.fault = variable;
  switch (variable.shape) {
  case VariableShape::cut_short:
    verdict.outcome = Outcome::incomplete;
    break;
  case VariableShape::malformed:
  case VariableShape::other:
    verdict.outcome = Outcome::other_variable;
    break;
  case VariableShape::level:
    verdict.outcome = variable.whole ? Outcome::level : Outcome::incomplete;
    verdict.levels = variable.whole ? 1 : 0;
    break;
  }
  return verdict;
}

// Whether the first variable is the file's only one under a data-section length that is not
// its own: one that is not a level and fills the data section is a file of its own; one the file
// holds whole, with fewer bytes after it in the data section than any variable takes, is one
// variable whose file states a wrong length.
std::optional<Verdict> judge_lone_variable(const KeptFile &file, const Variable &first,
                                           std::size_t length) {
  Verdict verdict;
  if (first.shape == VariableShape::other && first.size == length) {
    verdict.outcome = Outcome::other_variable;
    verdict.fault = first;
    return verdict;
  }
  const KindLayout &layout = layout_of(file.kind);
  const std::size_t smallest_variable = layout.program_length_offset - var_header_length_offset;
  if (first.whole && first.size != 0 && first.size < length &&
      length - first.size < smallest_variable) {
    // The bytes after it are where the lengths stop adding up.
    verdict.outcome = Outcome::damaged;
    verdict.fault_index = 1;
    verdict.fault = variable_at(file, header_size + first.size);
    return verdict;
  }
  return std::nullopt;
}

// What a walk over a group's variables found.
struct GroupWalk {
  std::size_t count = 0;
  std::size_t levels = 0;
  /// Whether it ended at lengths it could not follow: a variable damaged or cut short.
  bool stopped = false;
  /// The first variable that is not a level, if any: it names the verdict.
  std::optional<std::size_t> fault_index;
  Variable fault;
  Outcome fault_outcome = Outcome::level;
};

// The variables in order. The walk goes on past another variable, to the end or to lengths that
// stop it, to tell whether the group holds any level at all.
GroupWalk walk_group(const KeptFile &file) {
  GroupWalk walk;
  Variables variables(file);
  for (; !walk.stopped && variables.next(); ++walk.count) {
    const Outcome outcome = variables.current_outcome();
    if (outcome == Outcome::level) {
      ++walk.levels;
      continue;
    }
    // Another variable the walk cannot follow ends it as damage does.
    walk.stopped = variables.current_fault() != Variables::Fault::none;
    if (!walk.fault_index) {
      walk.fault_index = walk.count;
      walk.fault = variables.current();
      walk.fault_outcome = outcome;
    }
  }
  return walk;
}

// The verdict on a group from its walk: whole levels and nothing else convert; else its first
// variable that is not a level names what is wrong.
Verdict judge_group(const GroupWalk &walk) {
  Verdict verdict;
  if (!walk.fault_index) {
    verdict.outcome = Outcome::group_of_levels;
    verdict.levels = walk.count;
    verdict.group = true;
    return verdict;
  }
  verdict.fault_index = *walk.fault_index;
  verdict.fault = walk.fault;
  switch (walk.fault_outcome) {
  case Outcome::other_variable:
    verdict.outcome = walk.levels == 0 && !walk.stopped ? Outcome::group_without_levels
                                                        : Outcome::group_with_other;
    break;
  case Outcome::damaged:
    verdict.outcome = Outcome::damaged;
    break;
  default:
    verdict.outcome = Outcome::group_incomplete;
    break;
  }
  // A file damaged at its first variable shows no entries to list.
  verdict.group = verdict.outcome != Outcome::damaged || verdict.fault_index > 0;
  return verdict;
}

} // namespace

Verdict judge(const KeptFile &file) {
  if (!file.reaches(header_size)) {
    Verdict cut;
    cut.outcome = Outcome::incomplete;
    return cut;
  }
  const std::size_t length = file.data_section_length();
  const Variable first = variable_at(file, header_size);
  if (length == layout_of(file.kind).data_section_length) {
    return judge_level_file(first);
  }
  if (length == 0) {
    Verdict empty;
    empty.outcome = Outcome::other_variable;
    return empty;
  }
  if (const std::optional<Verdict> lone = judge_lone_variable(file, first, length)) {
    return *lone;
  }
  return judge_group(walk_group(file));
}

std::string_view type_name(std::uint8_t type) {
  // By type code; the TI-83 uses the first eighteen or so, the TI-83 Plus adds the flash and
  // archive kinds, and the colour models add images and exact numbers.
  constexpr std::array<std::string_view, 0x27> names = {
      "a number",                  // 0x00
      "a list",                    // 0x01
      "a matrix",                  // 0x02
      "an equation",               // 0x03
      "a string",                  // 0x04
      "a program",                 // 0x05
      "a protected program",       // 0x06
      "a picture",                 // 0x07
      "a graph database",          // 0x08
      "",                          // 0x09
      "",                          // 0x0A
      "an equation",               // 0x0B
      "a complex number",          // 0x0C
      "a list of complex numbers", // 0x0D
      "",                          // 0x0E
      "window settings",           // 0x0F
      "saved window settings",     // 0x10
      "table settings",            // 0x11
      "",                          // 0x12
      "a backup",                  // 0x13
      "an application",            // 0x14
      "an AppVar",                 // 0x15
      "a temporary program",       // 0x16
      "a group",                   // 0x17
      "a fraction",                // 0x18
      "",                          // 0x19
      "an image",                  // 0x1A
      "an exact number",           // 0x1B
      "an exact number",           // 0x1C
      "an exact number",           // 0x1D
      "an exact number",           // 0x1E
      "an exact number",           // 0x1F
      "an exact number",           // 0x20
      "an exact number",           // 0x21
      "",                          // 0x22
      "an operating system",       // 0x23
      "an application",            // 0x24
      "a certificate",             // 0x25
      "",                          // 0x26
  };
  return type < names.size() ? names[type] : std::string_view("");
}

namespace {

// Writes into a display name, as far as it has room.
struct NameWriter {
  DisplayName &name;
  void add(std::string_view text) {
    for (const char c : text) {
      if (name.size < name.text.size()) {
        name.text[name.size++] = c;
      }
    }
  }
  void digit(unsigned n) { add(std::string_view("0123456789").substr(n % 10, 1)); }
};

// The numbered names the calculator keeps for some kinds: the token that starts the name, the
// word it spells, and whether the numbers run 1 to 9 and then 0 (as on the keys).
struct NumberedName {
  std::uint8_t token;
  std::string_view before;
  std::string_view after;
  std::uint8_t first;
  std::uint8_t count;
  bool zero_last;
};
constexpr std::array<NumberedName, 7> numbered_names = {{
    {0x5D, "L", "", 0x00, 6, false},     // lists L1 to L6
    {0x5C, "[", "]", 0x00, 10, false},   // matrices [A] to [J], lettered below
    {0x5E, "Y", "", 0x10, 10, true},     // functions Y1 to Y9, Y0
    {0xAA, "Str", "", 0x00, 10, true},   // strings Str1 to Str9, Str0
    {0x60, "Pic", "", 0x00, 10, true},   // pictures Pic1 to Pic9, Pic0
    {0x61, "GDB", "", 0x00, 10, true},   // graph databases GDB1 to GDB9, GDB0
    {0x3C, "Image", "", 0x00, 10, true}, // images Image1 to Image9, Image0
}};

// The calculator's theta, where a name holds it.
constexpr std::uint8_t theta = 0x5B;

// The token that starts an equation's name; the byte after it tells which.
constexpr std::uint8_t equation_token = 0x5E;

// The parametric (X1T, Y1T to X6T, Y6T), polar (r1 to r6) and sequence (u, v, w) equations,
// as the calculator lists them; the functions Y1 to Y0 are numbered names. False for any other.
bool add_equation(NameWriter &out, std::uint8_t which) {
  constexpr std::uint8_t parametric = 0x20;
  constexpr std::uint8_t polar = 0x40;
  constexpr std::uint8_t sequence = 0x80;
  constexpr unsigned pairs = 6;
  if (which >= parametric && which < parametric + 2 * pairs) {
    const unsigned index = which - parametric;
    out.add(index % 2 == 0 ? "X" : "Y");
    out.digit(index / 2 + 1);
    out.add("T");
    return true;
  }
  if (which >= polar && which < polar + pairs) {
    out.add("r");
    out.digit(which - polar + 1U);
    return true;
  }
  if (which >= sequence && which < sequence + 3) {
    out.add(std::string_view("uvw").substr(which - sequence, 1));
    return true;
  }
  return false;
}

void add_plain(NameWriter &out, std::span<const std::uint8_t> name) {
  for (const std::uint8_t c : name) {
    if (c == theta) {
      out.add("\u03B8");
    } else {
      const char shown = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
      out.add(std::string_view(&shown, 1));
    }
  }
}

} // namespace

DisplayName display_name(std::uint8_t type, std::span<const std::uint8_t> name) {
  // A name ends at its first zero byte, as the calculator reads it.
  name = name.first(
      static_cast<std::size_t>(std::find(name.begin(), name.end(), 0x00) - name.begin()));
  DisplayName shown;
  NameWriter out{shown};
  // Programs, AppVars and groups are named in plain letters, whatever their first byte.
  const bool tokenised = type != program_type && type != protected_program_type && type != 0x15 &&
                         type != 0x17 && type != 0x16;
  if (tokenised && name.size() == 2 && name[0] == equation_token && add_equation(out, name[1])) {
    return shown;
  }
  if (tokenised && !name.empty()) {
    for (const NumberedName &numbered : numbered_names) {
      if (name[0] != numbered.token) {
        continue;
      }
      const unsigned index = name.size() > 1 ? static_cast<unsigned>(name[1] - numbered.first) : 0;
      if (name.size() <= 2 && index < numbered.count) {
        out.add(numbered.before);
        if (numbered.token == 0x5C) {
          const char letter = static_cast<char>('A' + index);
          out.add(std::string_view(&letter, 1));
        } else {
          out.digit(numbered.zero_last ? (index + 1) % 10 : index + 1);
        }
        out.add(numbered.after);
        return shown;
      }
      if (numbered.token == 0x5D && name.size() > 1) {
        // A list of the player's own: its name follows the token.
        add_plain(out, name.subspan(1));
        return shown;
      }
    }
  }
  add_plain(out, name);
  return shown;
}

} // namespace vostrane
