#include "level_reader.h"

#include <algorithm>

namespace vostrane {
namespace {

constexpr bool is_whitespace(std::uint8_t c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The length of the run of whitespace at the start of `bytes`. Megabytes of it may come before
// a level, so whole groups of bytes are tested at once, in a loop without an early exit that
// compilers turn into vector instructions.
std::size_t whitespace_run(std::span<const std::uint8_t> bytes) {
  // Most files have none: a group is not tested for it.
  if (bytes.empty() || !is_whitespace(bytes[0])) {
    return 0;
  }
  constexpr std::size_t group = 64;
  std::size_t n = 0;
  while (bytes.size() - n >= group) {
    // Non-zero if any byte of the group is neither a space nor in tab..carriage return.
    std::uint8_t other = 0;
    for (std::size_t i = 0; i < group; ++i) {
      // Byte-wide arithmetic, so that a vector register holds as many bytes as it can.
      const std::uint8_t c = bytes[n + i];
      const auto below_tab = static_cast<std::uint8_t>(c - std::uint8_t{'\t'});
      other |= static_cast<std::uint8_t>((c != ' ') & (below_tab > 4));
    }
    if (other != 0) {
      break;
    }
    n += group;
  }
  while (n < bytes.size() && is_whitespace(bytes[n])) {
    ++n;
  }
  return n;
}

} // namespace

std::size_t MemorySource::read(std::span<std::uint8_t> buffer) {
  const std::size_t n = std::min(buffer.size(), rest_.size());
  std::copy_n(rest_.begin(), n, buffer.begin());
  rest_ = rest_.subspan(n);
  return n;
}

void LevelReader::restart() {
  phase_ = Phase::before_token;
  token_size_ = 0;
  token_matches_ = true;
  read_.kind = LevelKind::ti83;
  read_.start = 0;
  read_.size = 0;
  read_.verdict = LevelRead::not_read();
}

void LevelReader::decide(Outcome outcome) {
  read_.verdict.outcome = outcome;
  phase_ = Phase::decided;
}

std::size_t LevelReader::find_kind(std::span<const std::uint8_t> bytes) {
  std::size_t next = 0;
  // Nearly every file starts with the signature start itself: taken whole, it is the token (which
  // is cut at that length whatever follows), as the byte-by-byte reading below would find.
  if (phase_ == Phase::before_token && bytes.size() >= signature_start.size() &&
      std::equal(signature_start.begin(), signature_start.end(), bytes.begin())) {
    token_size_ = signature_start.size();
    next = token_size_;
    phase_ = Phase::before_letter;
  }
  const auto at_whitespace = [&] { return next < bytes.size() && is_whitespace(bytes[next]); };
  const auto skip_whitespace = [&] { next += whitespace_run(bytes.subspan(next)); };

  while (next < bytes.size() && phase_ != Phase::decided && phase_ != Phase::level) {
    switch (phase_) {
    case Phase::before_token:
      skip_whitespace();
      if (next < bytes.size()) {
        phase_ = Phase::token;
      }
      break;

    case Phase::token:
      // The first word, cut at the length of the signature start.
      while (next < bytes.size() && !at_whitespace() && token_size_ < signature_start.size()) {
        token_matches_ = token_matches_ &&
                         bytes[next] == static_cast<std::uint8_t>(signature_start[token_size_]);
        ++token_size_;
        ++next;
      }
      if (token_size_ == signature_start.size() || at_whitespace()) {
        if (token_size_ != signature_start.size() || !token_matches_) {
          decide(Outcome::not_a_level);
        } else {
          phase_ = Phase::before_letter;
        }
      }
      break;

    case Phase::before_letter: {
      skip_whitespace();
      if (next == bytes.size()) {
        break;
      }
      const std::uint8_t letter = bytes[next++];
      if (letter == static_cast<std::uint8_t>(ti83_layout.kind_letter())) {
        read_.kind = LevelKind::ti83;
      } else if (letter == static_cast<std::uint8_t>(ti83_plus_layout.kind_letter())) {
        read_.kind = LevelKind::ti83_plus;
      } else {
        decide(Outcome::unknown_kind_letter);
        break;
      }
      phase_ = Phase::level;
      break;
    }

    case Phase::level:
    case Phase::decided:
      break;
    }
  }
  return next;
}

void LevelReader::keep(std::size_t n) {
  read_.size += n;
  // The data-section length comes first; then the data section and its checksum.
  const std::size_t wanted = wanted_size();
  if (read_.size >= wanted) {
    read_.size = wanted;
    judge_kept();
  }
}

std::size_t LevelReader::feed(std::span<const std::uint8_t> bytes) {
  std::size_t next = find_kind(bytes);
  while (next < bytes.size() && phase_ == Phase::level) {
    const std::size_t n = std::min(wanted_size() - read_.size, bytes.size() - next);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(next), n,
                read_.storage.begin() + static_cast<std::ptrdiff_t>(read_.start + read_.size));
    next += n;
    keep(n);
  }
  return next;
}

std::span<std::uint8_t> LevelReader::room() {
  const std::span<std::uint8_t> storage(read_.storage);
  switch (phase_) {
  case Phase::decided:
    return {};
  case Phase::level:
    break;
  default:
    // Nothing is kept before the kind letter: the whole storage is room.
    return storage;
  }
  // Room for the most the file may still want; what is kept moves to the start when there is
  // not (after much whitespace in the read that held the letter).
  const std::size_t most = read_.kept().reaches(header_size) ? wanted_size() : max_kept_size;
  if (read_.start + most > storage.size()) {
    std::copy_n(storage.begin() + static_cast<std::ptrdiff_t>(read_.start), read_.size,
                storage.begin());
    read_.start = 0;
  }
  return storage.subspan(read_.start + read_.size, most - read_.size);
}

void LevelReader::took(std::size_t n) {
  if (phase_ == Phase::level) {
    keep(n);
    return;
  }
  // Read at the start of the storage: the file's bytes after its kind letter stay where they are.
  const std::size_t next = find_kind(std::span<const std::uint8_t>(read_.storage).first(n));
  if (phase_ == Phase::level) {
    read_.start = next;
    keep(n - next);
  }
}

std::size_t LevelReader::wanted_size() const {
  const KeptFile kept = read_.kept();
  if (!kept.reaches(header_size)) {
    return header_size - conversion_input_offset;
  }
  return header_size + kept.data_section_length() + checksum_size - conversion_input_offset;
}

void LevelReader::judge_kept() {
  read_.verdict = judge(read_.kept());
  phase_ = Phase::decided;
}

const LevelRead &LevelReader::result() {
  switch (phase_) {
  case Phase::before_token:
  case Phase::token:
    // The input ended inside the first word, before it was as long as the signature start.
    decide(Outcome::not_a_level);
    break;
  case Phase::before_letter:
    decide(Outcome::unknown_kind_letter);
    break;
  case Phase::level:
    // The input ended before its checksum: what it holds is judged as it is.
    judge_kept();
    break;
  case Phase::decided:
    break;
  }
  return read_;
}

const LevelRead &read_level(ByteSource &source, LevelReader &reader) {
  reader.restart();
  while (!reader.done()) {
    const std::size_t n = source.read(reader.room());
    if (n == 0) {
      break;
    }
    reader.took(n);
  }
  return reader.result();
}

void convert_found(const LevelRead &read, ConvertedFile &file) {
  if (read.is_group()) {
    convert_group(read.kind, read.kept().bytes, read.verdict.levels, file);
  } else {
    convert_level(read.kind, read.conversion_input(), file);
  }
}

std::span<const std::uint8_t> entry_input(const LevelRead &read, const Variable &entry) {
  return read.kept().bytes.subspan(entry.offset - header_size);
}

} // namespace vostrane
