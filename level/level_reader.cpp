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

void LevelReader::decide(ReadFailure failure) {
  read_.ok = false;
  read_.failure = failure;
  phase_ = Phase::decided;
}

std::size_t LevelReader::feed(std::span<const std::uint8_t> bytes) {
  std::size_t next = 0;
  const auto at_whitespace = [&] { return next < bytes.size() && is_whitespace(bytes[next]); };
  const auto skip_whitespace = [&] { next += whitespace_run(bytes.subspan(next)); };

  while (next < bytes.size() && phase_ != Phase::decided) {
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
          decide(ReadFailure::not_a_level);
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
        decide(ReadFailure::unknown_kind_letter);
        break;
      }
      phase_ = Phase::level;
      break;
    }

    case Phase::level: {
      const std::size_t wanted = input_size(read_.kind) + checksum_size;
      const std::size_t n = std::min(wanted - read_.size, bytes.size() - next);
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(next), n,
                  read_.bytes.begin() + static_cast<std::ptrdiff_t>(read_.size));
      next += n;
      read_.size += n;
      if (read_.size == wanted) {
        read_.ok = true;
        phase_ = Phase::decided;
      }
      break;
    }

    case Phase::decided:
      break;
    }
  }
  return next;
}

const LevelRead &LevelReader::result() {
  switch (phase_) {
  case Phase::before_token:
  case Phase::token:
    // The input ended inside the first word, before it was as long as the signature start.
    decide(ReadFailure::not_a_level);
    break;
  case Phase::before_letter:
    decide(ReadFailure::unknown_kind_letter);
    break;
  case Phase::level:
    // Everything a conversion reads is there; only the file's own checksum is missing.
    if (read_.size >= input_size(read_.kind)) {
      read_.ok = true;
      phase_ = Phase::decided;
    } else {
      decide(ReadFailure::incomplete);
    }
    break;
  case Phase::decided:
    break;
  }
  return read_;
}

LevelRead read_level(ByteSource &source) {
  LevelReader reader;
  // Large enough that skipping megabytes of whitespace is bound by the reads, small enough for
  // any stack the program runs on. Left uninitialized: only the bytes a read filled are used,
  // and clearing it would cost more than the rest of a conversion.
  std::array<std::uint8_t, 64 * 1024> block;
  while (!reader.done()) {
    const std::size_t n = source.read(block);
    if (n == 0) {
      break;
    }
    reader.feed(std::span<const std::uint8_t>(block).first(n));
  }
  return reader.result();
}

} // namespace vostrane
