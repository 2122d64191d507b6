// Reading a level file: the checks every front end makes before a conversion.
//
// The reader skips whitespace, matches the signature token, reads the kind letter and then the
// bytes a conversion takes from a file of that kind, and the file's own checksum after them
// (when there is one). It needs nothing of the input beyond that checksum, and it holds one
// fixed block at a time, so its memory is the same whatever precedes or follows the level.
#pragma once

#include "level_converter.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vostrane {

/// Where the reader takes the input's bytes from.
class ByteSource {
public:
  /// Fills the start of `buffer` with the next bytes of the input and returns how many; 0 means
  /// the input has ended (a source reports a read error as the end of its input).
  virtual std::size_t read(std::span<std::uint8_t> buffer) = 0;

protected:
  ByteSource() = default;
  ByteSource(const ByteSource &) = default;
  ByteSource &operator=(const ByteSource &) = default;
  ~ByteSource() = default;
};

/// A source over bytes already in memory.
class MemorySource final : public ByteSource {
public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : rest_(bytes) {}
  std::size_t read(std::span<std::uint8_t> buffer) override;

private:
  std::span<const std::uint8_t> rest_;
};

/// Why an input cannot be converted.
enum class ReadFailure {
  /// The first word of the input, cut at six characters, is not "**TI83"; or there is none.
  not_a_level,
  /// The character after the signature token (whitespace skipped) is neither kind letter.
  unknown_kind_letter,
  /// The input ends before the last byte of its level data.
  incomplete,
};

/// What the reader found: a failure, or the kind of the level and the bytes that
/// `convert_level` takes.
struct LevelRead {
  bool ok = false;
  ReadFailure failure = ReadFailure::not_a_level;
  LevelKind kind = LevelKind::ti83;
  /// The input from just after the kind letter through its own checksum: the first
  /// `input_size(kind)` bytes are what a conversion reads; the checksum, if any, follows.
  std::array<std::uint8_t, max_input_size + checksum_size> bytes{};
  /// How many bytes of `bytes` the input filled (fewer than `input_size(kind)` when it is
  /// incomplete; `input_size(kind) + checksum_size` when its checksum is there).
  std::size_t size = 0;

  /// The bytes a conversion of this level reads.
  std::span<const std::uint8_t> conversion_input() const {
    return std::span<const std::uint8_t>(bytes).first(input_size(kind));
  }
};

/// Reads a level a piece at a time, as the pieces arrive: from a file read in blocks, or from
/// the chunks a browser hands out. It keeps no more than the bytes a conversion needs.
class LevelReader {
public:
  /// Takes the next bytes of the input and returns how many of them it used: all of them until
  /// it is `done`, then none.
  std::size_t feed(std::span<const std::uint8_t> bytes);

  /// Whether the reader has decided: it has every byte it needs, or it has found the input is
  /// not a level. What follows is never needed.
  bool done() const { return phase_ == Phase::decided; }

  /// What the reader found, once it is `done` or the input has ended.
  const LevelRead &result();

private:
  enum class Phase { before_token, token, before_letter, level, decided };

  void decide(ReadFailure failure);

  Phase phase_ = Phase::before_token;
  std::size_t token_size_ = 0;
  bool token_matches_ = true;
  LevelRead read_;
};

/// Reads a level from `source`: whitespace (space, tab, line feed, vertical tab, form feed,
/// carriage return), the signature token "**TI83", whitespace, the kind letter, the
/// `input_size(kind)` bytes that follow the letter and the 2-byte checksum after them, which may
/// be missing. Stops reading once it has them: what follows the checksum is never looked at.
LevelRead read_level(ByteSource &source);

} // namespace vostrane
