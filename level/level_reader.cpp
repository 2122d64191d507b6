#include "level_reader.h"

#include <algorithm>
#include <string_view>

namespace vostrane {
namespace {

constexpr bool is_whitespace(std::uint8_t c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Hands out the input one byte or one run at a time from a fixed block, so that long runs of
// whitespace cost one read per block rather than one call per byte.
class BlockReader {
public:
  explicit BlockReader(ByteSource &source) : source_(source) {}

  // Skips whitespace; returns false at the end of the input.
  bool skip_whitespace() {
    for (;;) {
      const auto first = block_.begin() + static_cast<std::ptrdiff_t>(next_);
      const auto last = block_.begin() + static_cast<std::ptrdiff_t>(end_);
      const auto found = std::find_if_not(first, last, is_whitespace);
      next_ = static_cast<std::size_t>(found - block_.begin());
      if (found != last) {
        return true;
      }
      if (!refill()) {
        return false;
      }
    }
  }

  // The next byte, left unread; only after a successful `skip_whitespace` or `has_more`.
  std::uint8_t peek() const { return block_[next_]; }
  void advance() { ++next_; }

  bool has_more() { return next_ < end_ || refill(); }

  // Copies the next `out.size()` bytes; returns false if the input ends first.
  bool read_exactly(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
      if (!has_more()) {
        return false;
      }
      const std::size_t n = std::min(out.size() - done, end_ - next_);
      std::copy_n(block_.begin() + static_cast<std::ptrdiff_t>(next_), n,
                  out.begin() + static_cast<std::ptrdiff_t>(done));
      next_ += n;
      done += n;
    }
    return true;
  }

private:
  bool refill() {
    next_ = 0;
    end_ = source_.read(block_);
    return end_ > 0;
  }

  ByteSource &source_;
  // Large enough that skipping megabytes of whitespace is bound by the reads, small enough for
  // any stack the program runs on.
  std::array<std::uint8_t, 16 * 1024> block_{};
  std::size_t next_ = 0;
  std::size_t end_ = 0;
};

LevelRead failed(ReadFailure failure) {
  LevelRead read;
  read.failure = failure;
  return read;
}

} // namespace

std::size_t MemorySource::read(std::span<std::uint8_t> buffer) {
  const std::size_t n = std::min(buffer.size(), rest_.size());
  std::copy_n(rest_.begin(), n, buffer.begin());
  rest_ = rest_.subspan(n);
  return n;
}

LevelRead read_level(ByteSource &source) {
  BlockReader in(source);

  // The signature token: the first word, cut at the length of the signature start.
  std::string_view expected = signature_start;
  std::size_t token_size = 0;
  bool token_matches = true;
  if (in.skip_whitespace()) {
    while (token_size < signature_start.size() && in.has_more() && !is_whitespace(in.peek())) {
      token_matches = token_matches && in.peek() == static_cast<std::uint8_t>(expected[0]);
      expected.remove_prefix(1);
      in.advance();
      ++token_size;
    }
  }
  if (token_size != signature_start.size() || !token_matches) {
    return failed(ReadFailure::not_a_level);
  }

  if (!in.skip_whitespace()) {
    return failed(ReadFailure::unknown_kind_letter);
  }
  const std::uint8_t letter = in.peek();
  in.advance();
  LevelRead read;
  if (letter == static_cast<std::uint8_t>(ti83_layout.kind_letter())) {
    read.kind = LevelKind::ti83;
  } else if (letter == static_cast<std::uint8_t>(ti83_plus_layout.kind_letter())) {
    read.kind = LevelKind::ti83_plus;
  } else {
    return failed(ReadFailure::unknown_kind_letter);
  }

  if (!in.read_exactly(std::span<std::uint8_t>(read.bytes).first(input_size(read.kind)))) {
    return failed(ReadFailure::incomplete);
  }
  read.ok = true;
  return read;
}

} // namespace vostrane
