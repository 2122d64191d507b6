// The page's way into the reader and the conversions: plain C functions over one reader, one
// chunk buffer and one converted file, so the page needs no glue beyond the module itself.
// One input at a time: begin, feed chunks until the reader is done or the file ends, finish.
//
// Every number and name the page and the module share is defined here and asked for by the
// page: the outcomes, the kinds with their names, extensions and calculators, the ways a file
// can be unusual, and the facts of the last input. The page holds no layout offset and no
// number of its own. This file decides nothing: every verdict and trait is level/'s, handed on.
#include "level_contents.h"
#include "level_converter.h"
#include "level_facts.h"
#include "level_reader.h"

#include <emscripten/emscripten.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace {

// The kinds by number, as `vostrane_input_kind` gives them, and the calculators that take a
// file of each: the TI-83 Plus format serves the TI-84 Plus family too.
constexpr std::array<const char *, 2> kind_names = {"TI-83", "TI-83 Plus"};
constexpr std::array<std::string_view, 1> ti83_calculators = {"TI-83"};
constexpr std::array<std::string_view, 2> ti83_plus_calculators = {"TI-83 Plus", "TI-84 Plus"};
constexpr std::array<const char *, 2> kind_extensions = {".83p", ".8xp"};
constexpr std::array<const char *, 2> kind_group_extensions = {".83g", ".8xg"};

// The names of the `Unusual` bits, in their order.
constexpr auto unusual_names = [] {
  std::array<std::string_view, vostrane::all_unusual.size()> names{};
  for (std::size_t i = 0; i < names.size(); ++i) {
    names[i] = vostrane::all_unusual[i].name;
  }
  return names;
}();

std::array<std::uint8_t, 64 * 1024> chunk;
vostrane::LevelReader reader;
vostrane::ConvertedFile output;
vostrane::LevelFacts facts;
vostrane::UnusualSet unusual = 0;
int input_kind = -1;
// The walk over the variables of the last input, when it is a group.
std::optional<vostrane::Variables> variables;

int kind_number(vostrane::LevelKind kind) {
  return kind == vostrane::LevelKind::ti83 ? 0 : 1;
}
vostrane::LevelKind kind_of(int number) {
  return number == 0 ? vostrane::LevelKind::ti83 : vostrane::LevelKind::ti83_plus;
}

// The contract as JSON, built once into a buffer of its own (the module has no heap).
class Contract {
public:
  const char *text() {
    if (size_ == 0) {
      build();
    }
    return buffer_.data();
  }

private:
  void add(std::string_view text) {
    for (const char c : text) {
      if (size_ + 1 < buffer_.size()) {
        buffer_[size_++] = c;
      }
    }
    buffer_[size_] = '\0';
  }
  // Every name is plain ASCII without quotes or backslashes.
  void quoted(std::string_view text) {
    add("\"");
    add(text);
    add("\"");
  }
  template <typename Names> void list(std::string_view key, const Names &names) {
    add(",\"");
    add(key);
    add("\":[");
    for (std::size_t i = 0; i < names.size(); ++i) {
      add(i == 0 ? "" : ",");
      quoted(names[i]);
    }
    add("]");
  }
  void number(std::string_view key, std::size_t value) {
    add(",\"");
    add(key);
    add("\":");
    std::array<char, 24> digits{};
    std::size_t n = digits.size();
    do {
      digits[--n] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    add(std::string_view(digits.data() + n, digits.size() - n));
  }

  void build() {
    add("{\"kinds\":[");
    for (std::size_t k = 0; k < kind_names.size(); ++k) {
      add(k == 0 ? "{\"name\":" : ",{\"name\":");
      quoted(kind_names[k]);
      add(",\"extension\":");
      quoted(kind_extensions[k]);
      add(",\"groupExtension\":");
      quoted(kind_group_extensions[k]);
      if (k == 0) {
        list("calculators", ti83_calculators);
      } else {
        list("calculators", ti83_plus_calculators);
      }
      add(",\"other\":");
      add(kind_number(vostrane::other_kind(kind_of(static_cast<int>(k)))) == 0 ? "0}" : "1}");
    }
    add("]");
    list("outcomes", vostrane::outcome_names);
    list("unusual", unusual_names);
    std::array<std::string_view, 256> types{};
    for (std::size_t t = 0; t < types.size(); ++t) {
      types[t] = vostrane::type_name(static_cast<std::uint8_t>(t));
    }
    list("typeNames", types);
    number("chunkSize", chunk.size());
    // What a name a player gives a level starts with, for the page's words (level/ reads it).
    add(",\"namePrefix\":");
    quoted(vostrane::name_prefix);
    add("}");
  }

  std::array<char, 4096> buffer_{};
  std::size_t size_ = 0;
};
Contract contract;

// A name as the calculator lists it, in a buffer of its own that holds it until the next one.
const char *c_string(const vostrane::DisplayName &shown) {
  static std::array<char, sizeof(vostrane::DisplayName::text) + 1> buffer{};
  std::copy_n(shown.text.begin(), shown.size, buffer.begin());
  buffer[shown.size] = '\0';
  return buffer.data();
}
const char *shown_name(std::uint8_t type, std::span<const std::uint8_t> name) {
  return c_string(vostrane::display_name(type, name));
}

// A set of `Unusual` bits as the contract numbers them: bit i for its i-th name.
unsigned contract_bits(vostrane::UnusualSet traits) {
  unsigned bits = 0;
  for (std::size_t i = 0; i < vostrane::all_unusual.size(); ++i) {
    if (vostrane::has(traits, vostrane::all_unusual[i].trait)) {
      bits |= 1U << i;
    }
  }
  return bits;
}

// The variable of the last input's group that the walk is at, when it is a whole level: the
// bytes a conversion reads, as a level file's would be read if its data section started where
// the variable does. Empty for any other.
std::span<const std::uint8_t> variable_level() {
  if (!variables || variables->current_outcome() != vostrane::Outcome::level) {
    return {};
  }
  return vostrane::entry_input(reader.result(), variables->current());
}

vostrane::TakenNames taken_names;

// The name a player typed, written into the chunk's first `size` bytes, as level/ reads it.
std::optional<vostrane::NameSuffix> typed_name(std::size_t size) {
  return vostrane::given_name_suffix(
      std::span<const std::uint8_t>(chunk).first(size < chunk.size() ? size : chunk.size()));
}

} // namespace

extern "C" {

/// Every name and number the page and the module share, as JSON: the kinds with their names,
/// extensions, calculators and the kind each converts to; the outcomes `vostrane_finish` and
/// `vostrane_variable_outcome` return; the bits of
/// `vostrane_unusual`; what a player calls each variable type; the size of a chunk.
EMSCRIPTEN_KEEPALIVE const char *vostrane_contract() {
  return contract.text();
}

/// Where the page puts the next chunk of an input.
EMSCRIPTEN_KEEPALIVE std::uint8_t *vostrane_chunk() {
  return chunk.data();
}

/// Starts reading a new input.
EMSCRIPTEN_KEEPALIVE void vostrane_begin() {
  reader.restart();
  output.size = 0;
  facts = vostrane::LevelFacts{};
  unusual = 0;
  input_kind = -1;
  variables.reset();
}

/// Hands the reader the first `size` bytes of the chunk. Returns 1 once it needs no more of
/// this input, 0 while it does.
EMSCRIPTEN_KEEPALIVE int vostrane_feed(std::size_t size) {
  reader.feed(
      std::span<const std::uint8_t>(chunk).first(size < chunk.size() ? size : chunk.size()));
  return reader.done() ? 1 : 0;
}

/// Ends the input, finds its facts and converts it if it is a level. Returns its outcome (see
/// the contract's outcomes).
EMSCRIPTEN_KEEPALIVE int vostrane_finish() {
  const vostrane::LevelRead &read = reader.result();
  facts = vostrane::facts_of(read);
  if (read.kind_known()) {
    input_kind = kind_number(read.kind);
  }
  // Of the facts just found: finding them again would sum the level's data once more.
  unusual = contract_bits(vostrane::traits_of(read, facts));
  if (read.outcome() == vostrane::Outcome::level) {
    vostrane::convert_level(read.kind, read.conversion_input(), output);
  }
  if (read.kind_known() && read.verdict.group) {
    variables.emplace(read.kept());
  }
  return static_cast<int>(read.outcome());
}

/// Whether the last input is a group file, listed entry by entry (`vostrane_next_variable`).
EMSCRIPTEN_KEEPALIVE int vostrane_is_group() {
  return variables ? 1 : 0;
}

/// How many whole levels the last input holds: 1 for a level, a group's whole levels whatever
/// else it holds, else 0.
EMSCRIPTEN_KEEPALIVE int vostrane_levels() {
  return static_cast<int>(vostrane::levels_held(reader.result()));
}

/// The entry at fault in a group that is refused or a file that is damaged, counted from 1;
/// 0 where none is.
EMSCRIPTEN_KEEPALIVE int vostrane_fault_entry() {
  const vostrane::LevelRead &read = reader.result();
  return read.kind_known() && vostrane::names_entry(read.outcome())
             ? static_cast<int>(read.verdict.fault_index + 1)
             : 0;
}

/// That entry's name, as the calculator lists it, where the file holds it; else empty.
EMSCRIPTEN_KEEPALIVE const char *vostrane_fault_name() {
  const vostrane::Variable &fault = reader.result().verdict.fault;
  return fault.name_known ? shown_name(fault.type, fault.name) : "";
}

/// Moves to the next variable of the last input's group (the first, on the first call).
/// Returns 1 while there is one, 0 after the last.
EMSCRIPTEN_KEEPALIVE int vostrane_next_variable() {
  return variables && variables->next() ? 1 : 0;
}

/// What the variable comes to on its own (see the contract's outcomes), and its type once its
/// name was reached (-1 before).
EMSCRIPTEN_KEEPALIVE int vostrane_variable_outcome() {
  return variables ? static_cast<int>(variables->current_outcome()) : -1;
}
EMSCRIPTEN_KEEPALIVE int vostrane_variable_type() {
  return variables && variables->current().name_known ? variables->current().type : -1;
}
EMSCRIPTEN_KEEPALIVE const char *vostrane_variable_name() {
  if (!variables) {
    return "";
  }
  const vostrane::Variable &v = variables->current();
  return shown_name(v.type, v.name);
}

/// The ways the variable, a whole level, is unusual: bit i for the contract's i-th name.
EMSCRIPTEN_KEEPALIVE unsigned vostrane_variable_unusual() {
  if (!variables || variables->current_outcome() != vostrane::Outcome::level) {
    return 0;
  }
  return contract_bits(vostrane::entry_traits(reader.result().kept(), variables->current()));
}

/// Converts the variable, a whole level, into a level file of the other kind, as
/// `vostrane_output` then holds. Returns 1 if it did.
EMSCRIPTEN_KEEPALIVE int vostrane_convert_variable() {
  const std::span<const std::uint8_t> level = variable_level();
  if (level.empty()) {
    return 0;
  }
  vostrane::convert_level(reader.result().kind, level, output);
  return 1;
}

/// Forgets the calculator names taken (`vostrane_take_names`).
EMSCRIPTEN_KEEPALIVE void vostrane_forget_names() {
  taken_names.clear();
}

/// Notes as taken the names the page wrote into the chunk, in its first `size` bytes: one after
/// another, each as `vostrane_name` gives it (in UTF-8) and followed by a 0x00 byte.
EMSCRIPTEN_KEEPALIVE void vostrane_take_names(std::size_t size) {
  std::span<const std::uint8_t> rest =
      std::span<const std::uint8_t>(chunk).first(size < chunk.size() ? size : chunk.size());
  while (!rest.empty()) {
    const auto end = std::find(rest.begin(), rest.end(), 0x00);
    const auto name_size = static_cast<std::size_t>(end - rest.begin());
    taken_names.take(rest.first(name_size));
    rest = rest.subspan(name_size == rest.size() ? name_size : name_size + 1);
  }
}

/// A calculator name no name taken is, for a level that would replace another: "NUROM" and
/// three characters (see `free_calculator_name`); empty when every such name is taken.
EMSCRIPTEN_KEEPALIVE const char *vostrane_free_name() {
  static std::array<char, vostrane::name_prefix.size() + vostrane::name_suffix_size + 1> text{};
  const std::optional<vostrane::NameSuffix> suffix = vostrane::free_calculator_name(taken_names);
  if (!suffix) {
    return "";
  }
  const auto end =
      std::copy(vostrane::name_prefix.begin(), vostrane::name_prefix.end(), text.begin());
  std::copy(suffix->begin(), suffix->end(), end);
  return text.data();
}

/// Converts the last input, a level, as `vostrane_finish` did, but under the name a player
/// typed, written into the chunk's first `size` bytes (UTF-8; see `given_name_suffix`),
/// checksum and all. Returns 1 if it did; 0 for an input that is no level or a text no name.
EMSCRIPTEN_KEEPALIVE int vostrane_convert_renamed(std::size_t size) {
  const vostrane::LevelRead &read = reader.result();
  const std::optional<vostrane::NameSuffix> suffix = typed_name(size);
  if (read.outcome() != vostrane::Outcome::level || !suffix) {
    return 0;
  }
  vostrane::convert_renamed(read.kind, read.conversion_input(), *suffix, output);
  return 1;
}

/// Converts the variable, a whole level, as `vostrane_convert_variable` does, but under the name
/// typed, as `vostrane_convert_renamed` takes it. Returns 1 if it did.
EMSCRIPTEN_KEEPALIVE int vostrane_convert_variable_renamed(std::size_t size) {
  const std::span<const std::uint8_t> level = variable_level();
  const std::optional<vostrane::NameSuffix> suffix = typed_name(size);
  if (level.empty() || !suffix) {
    return 0;
  }
  vostrane::convert_renamed(reader.result().kind, level, *suffix, output);
  return 1;
}

/// Converts the whole group, when it holds only levels, into a group file of the other kind.
/// Returns 1 if it did.
EMSCRIPTEN_KEEPALIVE int vostrane_convert_group() {
  const vostrane::LevelRead &read = reader.result();
  if (!read.is_group()) {
    return 0;
  }
  vostrane::convert_found(read, output);
  return 1;
}

/// The kind of the last input, once its kind letter was read: 0 TI-83, 1 TI-83 Plus; else -1.
EMSCRIPTEN_KEEPALIVE int vostrane_input_kind() {
  return input_kind;
}

/// The converted file of the last input, after `vostrane_finish` found a level, or a group's
/// level or whole group was converted.
EMSCRIPTEN_KEEPALIVE const std::uint8_t *vostrane_output() {
  return output.bytes().data();
}

/// The name the calculator lists for the converted level, after `vostrane_finish` found a
/// level or a group's level was converted.
EMSCRIPTEN_KEEPALIVE const char *vostrane_output_name() {
  return c_string(vostrane::listed_name(output));
}

/// The size of the converted file.
EMSCRIPTEN_KEEPALIVE std::size_t vostrane_output_size() {
  return output.bytes().size();
}

/// The ways the last input is unusual: bit i for `vostrane_unusual_name(i)`; 0 for a level.
EMSCRIPTEN_KEEPALIVE unsigned vostrane_unusual() {
  return unusual;
}

/// The last input's variable name as the calculator lists it (see `display_name`), when
/// `vostrane_name_known` says it was reached.
EMSCRIPTEN_KEEPALIVE const char *vostrane_name() {
  return shown_name(facts.type, facts.name);
}
EMSCRIPTEN_KEEPALIVE int vostrane_name_known() {
  return facts.name_known ? 1 : 0;
}

/// The program length the last input states, once its whole variable header was reached;
/// else -1.
EMSCRIPTEN_KEEPALIVE int vostrane_program_length() {
  return facts.header_known ? facts.program_length : -1;
}

/// The variable type the last input states, once its name was reached; else -1.
EMSCRIPTEN_KEEPALIVE int vostrane_type() {
  return facts.name_known ? facts.type : -1;
}

} // extern "C"
