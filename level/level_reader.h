// Reading a level file: the checks every front end makes before a conversion.
//
// The reader skips whitespace, matches the signature token, reads the kind letter and then the
// file through the checksum after its data section (when there is one), and judges what that
// data section holds (level_contents.h). It needs nothing of the input beyond that checksum, so
// it keeps at most a data section of 64 KiB, whatever precedes or follows it.
#pragma once

#include "level_contents.h"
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

/// What the reader found: a failure, or the kind of the file and the bytes that a conversion
/// takes.
struct LevelRead {
  /// The verdict before anything was read.
  static constexpr Verdict not_read() {
    Verdict verdict;
    verdict.outcome = Outcome::not_a_level;
    return verdict;
  }

  /// Room for what the reader keeps, and a little before it: a file read into place keeps its
  /// bytes where they were read, after whatever whitespace and token came first in that read.
  static constexpr std::size_t storage_size = max_kept_size + 512;

  LevelKind kind = LevelKind::ti83;
  /// The input from just after the kind letter through the checksum after its data section,
  /// as far as the input goes: `size` bytes from `start`. For a level, the first
  /// `input_size(kind)` of them are what a conversion reads. Left uninitialized elsewhere.
  std::array<std::uint8_t, storage_size> storage;
  std::size_t start = 0;
  std::size_t size = 0;
  /// The verdict: before the kind letter the reader's own (`not_a_level`,
  /// `unknown_kind_letter`), after it the judge's on what the file holds.
  Verdict verdict = not_read();

  /// What the verdict comes to.
  Outcome outcome() const { return verdict.outcome; }

  /// The bytes of the file as kept, for `variable_at` and the like.
  KeptFile kept() const {
    return {kind, std::span<const std::uint8_t>(storage).subspan(start, size)};
  }
  /// A level, or a group of levels: `verdict.levels` of them.
  bool ok() const { return converts(outcome()); }
  /// Whether the kind letter was read, so that `kind` and `verdict` tell.
  bool kind_known() const {
    return outcome() != Outcome::not_a_level && outcome() != Outcome::unknown_kind_letter;
  }
  /// Whether the input is a group of levels rather than one level.
  bool is_group() const { return outcome() == Outcome::group_of_levels; }
  /// The bytes a conversion of this level reads.
  std::span<const std::uint8_t> conversion_input() const {
    return std::span<const std::uint8_t>(storage).subspan(start, input_size(kind));
  }
};

/// Reads a level a piece at a time, as the pieces arrive: from a file read in blocks, or from
/// the chunks a browser hands out. It keeps no more than the bytes a conversion needs.
class LevelReader {
public:
  // Provided, so that making a reader never clears the 64 KiB it may keep.
  LevelReader() {}

  /// Forgets the input, as a new reader would, without clearing what it kept.
  void restart();

  /// Takes the next bytes of the input and returns how many of them it used: all of them until
  /// it is `done`, then none. What it keeps of them, it copies.
  std::size_t feed(std::span<const std::uint8_t> bytes);

  /// Where the next bytes of the input go when they are read into place rather than fed: fill
  /// the start of it and hand them over with `took`, so that what the reader keeps is never
  /// copied. Empty once it is `done`.
  std::span<std::uint8_t> room();
  /// Takes the first `n` bytes of `room()` as the next bytes of the input.
  void took(std::size_t n);

  /// Whether the reader has decided: it has every byte it needs, or it has found the input is
  /// not a level. What follows is never needed.
  bool done() const { return phase_ == Phase::decided; }

  /// What the reader found, once it is `done` or the input has ended.
  const LevelRead &result();

private:
  enum class Phase { before_token, token, before_letter, level, decided };

  void decide(Outcome outcome);
  // Reads the input up to its kind letter: whitespace, the token, whitespace, the letter.
  // Returns how many bytes it used; it uses them all unless it found the letter or decided.
  std::size_t find_kind(std::span<const std::uint8_t> bytes);
  // Keeps the next `n` bytes of the file, which lie after those kept, and judges them once it
  // has all it wants (any bytes beyond are not kept).
  void keep(std::size_t n);
  // How many bytes after the kind letter the reader keeps: through the data-section length
  // until it has it, then through the checksum after the data section.
  std::size_t wanted_size() const;
  // Judges what was kept, and decides.
  void judge_kept();

  Phase phase_ = Phase::before_token;
  std::size_t token_size_ = 0;
  bool token_matches_ = true;
  LevelRead read_;
};

/// Reads a level from `source` with `reader`, which holds what it found (the reader is large:
/// the caller keeps it, and nothing is copied: the source reads into the reader's `room`).
/// Whitespace (space, tab, line feed, vertical tab, form feed, carriage return), the signature
/// token "**TI83", whitespace, the kind letter, and the file from there through its data section
/// and the 2-byte checksum after it, which may be missing. Stops reading once it has them: what
/// follows the checksum is never looked at.
const LevelRead &read_level(ByteSource &source, LevelReader &reader);

/// Converts what the reader found, a level or a group of levels (`read.ok()`), to the other kind,
/// into `file`.
void convert_found(const LevelRead &read, ConvertedFile &file);

/// The bytes a conversion of one entry of the group the reader found reads, a whole level (see
/// `Variables::current_outcome`): those a level file's conversion would read if its data section
/// started where the entry does.
std::span<const std::uint8_t> entry_input(const LevelRead &read, const Variable &entry);

} // namespace vostrane
