// The page's way into the reader and the conversions: plain C functions over one reader, one
// chunk buffer and one converted file, so the page needs no glue beyond the module itself.
// One input at a time: begin, feed chunks until the reader is done or the file ends, finish.
//
// Every number and name the page and the module share is defined here and asked for by the
// page: the statuses, the kinds with their names and extensions, the ways a file can be
// unusual, and the facts of the last input. The page holds no layout offset and no number of
// its own.
#include "level_converter.h"
#include "level_facts.h"
#include "level_reader.h"

#include <emscripten/emscripten.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace {

// What `vostrane_finish` returns, by index; `vostrane_status_name` names each.
enum Status : int { converted = 0, not_a_level = 1, unknown_kind_letter = 2, incomplete = 3 };
constexpr std::array<const char *, 4> status_names = {"converted", "not-a-level",
                                                      "unknown-kind-letter", "incomplete"};

// The kinds by number, as `vostrane_input_kind` gives them.
constexpr std::array<const char *, 2> kind_names = {"TI-83", "TI-83 Plus"};
constexpr std::array<const char *, 2> kind_extensions = {".83p", ".8xp"};

// The names of the `Unusual` bits, in the order of `all_unusual`.
constexpr std::array<const char *, vostrane::all_unusual.size()> unusual_names = {
    "foreign-name", "not-a-program",  "other-lengths",
    "other-body",   "wrong-checksum", "no-checksum"};

std::array<std::uint8_t, 64 * 1024> chunk;
vostrane::LevelReader reader;
vostrane::ConvertedFile output;
vostrane::LevelFacts facts;
vostrane::UnusualSet unusual = 0;
int input_kind = -1;

int kind_number(vostrane::LevelKind kind) {
  return kind == vostrane::LevelKind::ti83 ? 0 : 1;
}

template <std::size_t N> const char *name_at(const std::array<const char *, N> &names, int i) {
  return i >= 0 && static_cast<std::size_t>(i) < N ? names[static_cast<std::size_t>(i)] : "";
}

} // namespace

extern "C" {

/// Where the page puts the next chunk of an input.
EMSCRIPTEN_KEEPALIVE std::uint8_t *vostrane_chunk() {
  return chunk.data();
}

/// The most bytes one chunk may hold.
EMSCRIPTEN_KEEPALIVE std::size_t vostrane_chunk_size() {
  return chunk.size();
}

/// How many statuses `vostrane_finish` may return, and the name of each.
EMSCRIPTEN_KEEPALIVE int vostrane_status_count() {
  return static_cast<int>(status_names.size());
}
EMSCRIPTEN_KEEPALIVE const char *vostrane_status_name(int status) {
  return name_at(status_names, status);
}

/// The name and the file extension of each kind, by number (0 TI-83, 1 TI-83 Plus).
EMSCRIPTEN_KEEPALIVE const char *vostrane_kind_name(int kind) {
  return name_at(kind_names, kind);
}
EMSCRIPTEN_KEEPALIVE const char *vostrane_kind_extension(int kind) {
  return name_at(kind_extensions, kind);
}

/// How many ways a file can be unusual, and the name of bit `i` of `vostrane_unusual`.
EMSCRIPTEN_KEEPALIVE int vostrane_unusual_count() {
  return static_cast<int>(unusual_names.size());
}
EMSCRIPTEN_KEEPALIVE const char *vostrane_unusual_name(int i) {
  return name_at(unusual_names, i);
}

/// Starts reading a new input.
EMSCRIPTEN_KEEPALIVE void vostrane_begin() {
  reader = vostrane::LevelReader{};
  output = vostrane::ConvertedFile{};
  facts = vostrane::LevelFacts{};
  unusual = 0;
  input_kind = -1;
}

/// Hands the reader the first `size` bytes of the chunk. Returns 1 once it needs no more of
/// this input, 0 while it does.
EMSCRIPTEN_KEEPALIVE int vostrane_feed(std::size_t size) {
  reader.feed(
      std::span<const std::uint8_t>(chunk).first(size < chunk.size() ? size : chunk.size()));
  return reader.done() ? 1 : 0;
}

/// Ends the input, finds its facts and converts it if it is a level. Returns a status.
EMSCRIPTEN_KEEPALIVE int vostrane_finish() {
  const vostrane::LevelRead &read = reader.result();
  facts = vostrane::facts_of(read);
  if (read.ok || read.failure == vostrane::ReadFailure::incomplete) {
    input_kind = kind_number(read.kind);
    const vostrane::UnusualSet traits = vostrane::unusual_traits(facts);
    for (std::size_t i = 0; i < vostrane::all_unusual.size(); ++i) {
      if (vostrane::has(traits, vostrane::all_unusual[i])) {
        unusual |= 1U << i;
      }
    }
  }
  if (!read.ok) {
    switch (read.failure) {
    case vostrane::ReadFailure::not_a_level:
      return not_a_level;
    case vostrane::ReadFailure::unknown_kind_letter:
      return unknown_kind_letter;
    case vostrane::ReadFailure::incomplete:
      return incomplete;
    }
  }
  output = vostrane::convert_level(read.kind, read.conversion_input());
  return converted;
}

/// The kind of the last input, once its kind letter was read: 0 TI-83, 1 TI-83 Plus; else -1.
EMSCRIPTEN_KEEPALIVE int vostrane_input_kind() {
  return input_kind;
}

/// The converted file of the last input, after `vostrane_finish` returned 0.
EMSCRIPTEN_KEEPALIVE const std::uint8_t *vostrane_output() {
  return output.storage.data();
}

/// The size of the converted file.
EMSCRIPTEN_KEEPALIVE std::size_t vostrane_output_size() {
  return output.size;
}

/// The ways the last input is unusual: bit i for `vostrane_unusual_name(i)`; 0 for a level.
EMSCRIPTEN_KEEPALIVE unsigned vostrane_unusual() {
  return unusual;
}

/// The last input's variable name (8 bytes), when `vostrane_name_known` says it was reached.
EMSCRIPTEN_KEEPALIVE const std::uint8_t *vostrane_name() {
  return facts.name.data();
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
