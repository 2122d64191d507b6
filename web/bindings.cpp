// The page's way into the reader and the conversions: plain C functions over one reader, one
// chunk buffer and one converted file, so the page needs no glue beyond the module itself.
// One input at a time: begin, feed chunks until the reader is done or the file ends, finish.
#include "level_converter.h"
#include "level_reader.h"

#include <emscripten/emscripten.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace {

// What `vostrane_finish` returns; the page has the same numbers.
enum Status : int { converted = 0, not_a_level = 1, unknown_kind_letter = 2, incomplete = 3 };

std::array<std::uint8_t, 64 * 1024> chunk;
vostrane::LevelReader reader;
vostrane::ConvertedFile output;
int input_kind = -1;

int kind_number(vostrane::LevelKind kind) {
  return kind == vostrane::LevelKind::ti83 ? 0 : 1;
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

/// Starts reading a new input.
EMSCRIPTEN_KEEPALIVE void vostrane_begin() {
  reader = vostrane::LevelReader{};
  output = vostrane::ConvertedFile{};
  input_kind = -1;
}

/// Hands the reader the first `size` bytes of the chunk. Returns 1 once it needs no more of
/// this input, 0 while it does.
EMSCRIPTEN_KEEPALIVE int vostrane_feed(std::size_t size) {
  reader.feed(
      std::span<const std::uint8_t>(chunk).first(size < chunk.size() ? size : chunk.size()));
  return reader.done() ? 1 : 0;
}

/// Ends the input and converts it if it is a level. Returns a `Status`.
EMSCRIPTEN_KEEPALIVE int vostrane_finish() {
  const vostrane::LevelRead &read = reader.result();
  if (read.ok || read.failure == vostrane::ReadFailure::incomplete) {
    input_kind = kind_number(read.kind);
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

} // extern "C"
