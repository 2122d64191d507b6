#include "level_fixture.h"
#include "level_reader.h"
#include "read_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

namespace {

using fixture::after_token;
using fixture::Bytes;
using fixture::concat;
using fixture::cut;
using fixture::text;
using vostrane::LevelKind;
using vostrane::Outcome;

const fixture::Level level{{'R', 'D', '1'}, fixture::level_pattern(17, 9)};
const Bytes ti83 = fixture::ti83_file(level);
const Bytes plus = fixture::ti83_plus_file(level);

// Hands out at most `chunk` bytes per read, so that every boundary falls somewhere new.
class ChunkedSource final : public vostrane::ByteSource {
public:
  ChunkedSource(const Bytes &bytes, std::size_t chunk) : bytes_(bytes), chunk_(chunk) {}
  std::size_t read(std::span<std::uint8_t> buffer) override {
    const std::size_t n = std::min({buffer.size(), chunk_, bytes_.size() - next_});
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(next_), n, buffer.begin());
    next_ += n;
    return n;
  }

private:
  const Bytes &bytes_;
  std::size_t chunk_;
  std::size_t next_ = 0;
};

struct ReadCase {
  std::string name;
  Bytes input;
  // Expected: a kind (and then the bytes from offset `letter_at + 1` of `input`), or a failure.
  bool ok;
  LevelKind kind;
  Outcome failure;
  std::size_t letter_at = 6;
};

void PrintTo(const ReadCase &read_case, std::ostream *os) {
  *os << read_case.name;
}

ReadCase accepted(std::string name, Bytes input, LevelKind kind, std::size_t letter_at = 6) {
  return {std::move(name), std::move(input), true, kind, Outcome::not_a_level, letter_at};
}
ReadCase refused(std::string name, Bytes input, Outcome failure) {
  return {std::move(name), std::move(input), false, LevelKind::ti83, failure};
}

class Reader : public testing::TestWithParam<ReadCase> {};

// What the reader finds when the input is fed to it `chunk` bytes at a time, as the page does.
const vostrane::LevelRead &fed(const Bytes &input, std::size_t chunk) {
  static vostrane::LevelReader reader;
  reader.restart();
  for (std::size_t at = 0; at < input.size() && !reader.done(); at += chunk) {
    reader.feed(
        std::span<const std::uint8_t>(input).subspan(at, std::min(chunk, input.size() - at)));
  }
  return reader.result();
}

TEST_P(Reader, FindsTheKindAndTheBytesOrTheReason) {
  const ReadCase &c = GetParam();
  // Whole blocks, single bytes, an odd size, and reads that end just after the kind letter when
  // much whitespace comes first: the result never depends on how reads fall, nor on whether the
  // input is read into the reader or fed to it.
  for (const std::size_t chunk :
       {std::size_t{1}, std::size_t{7}, std::size_t{65010}, c.input.size() + 1}) {
    ChunkedSource source(c.input, chunk);
    const vostrane::LevelRead &read_into = fixture::read_from(source);
    const vostrane::LevelRead &read_fed = fed(c.input, chunk);
    for (const vostrane::LevelRead *read : {&read_into, &read_fed}) {
      const char *const way = read == &read_fed ? " fed" : " read";
      ASSERT_EQ(read->ok(), c.ok) << "chunk " << chunk << way;
      if (!c.ok) {
        EXPECT_EQ(read->outcome(), c.failure) << "chunk " << chunk << way;
        continue;
      }
      EXPECT_EQ(read->kind, c.kind);
      const std::size_t size = c.kind == LevelKind::ti83 ? 61 + 4 + 1650 : 61 + 11 + 1650;
      const auto from = c.input.begin() + static_cast<std::ptrdiff_t>(c.letter_at + 1);
      EXPECT_EQ(Bytes(read->conversion_input().begin(), read->conversion_input().end()),
                Bytes(from, from + static_cast<std::ptrdiff_t>(size)))
          << "chunk " << chunk << way;
    }
  }
}

const Bytes many_spaces(100000, ' ');

INSTANTIATE_TEST_SUITE_P(
    Inputs, Reader,
    testing::Values(
        accepted("Ti83", ti83, LevelKind::ti83), accepted("Plus", plus, LevelKind::ti83_plus),
        accepted("Ti83WithoutChecksum", cut(ti83, 1722), LevelKind::ti83),
        accepted("TrailingBytes", concat({plus, text("more")}), LevelKind::ti83_plus),
        accepted("EveryWhitespaceBeforeTheToken", concat({text(" \t\n\v\f\r"), ti83}),
                 LevelKind::ti83, 12),
        accepted("WhitespaceBeforeTheLetter", after_token(text("**TI83\r\n\t"), plus),
                 LevelKind::ti83_plus, 9),
        // More whitespace than one block of the reader holds.
        accepted("WhitespaceLongerThanABlock", concat({many_spaces, plus}), LevelKind::ti83_plus,
                 many_spaces.size() + 6),
        // Whitespace that fills most of a read of 65,010 bytes, so that the level's first bytes
        // lie near its end.
        accepted("WhitespaceFillingARead", concat({Bytes(65000, ' '), ti83}), LevelKind::ti83,
                 65006),
        refused("Empty", {}, Outcome::not_a_level),
        refused("OnlyWhitespace", many_spaces, Outcome::not_a_level),
        refused("ShortToken", text("**TI8"), Outcome::not_a_level),
        refused("TokenCutByWhitespace", text("**TI8 3**"), Outcome::not_a_level),
        refused("OtherModel", after_token(text("**TI82"), ti83), Outcome::not_a_level),
        refused("LowerCase", after_token(text("**ti83"), ti83), Outcome::not_a_level),
        // Bytes next to the whitespace set are not whitespace.
        refused("NulBeforeToken", concat({{0x00}, ti83}), Outcome::not_a_level),
        refused("BackspaceBeforeToken", concat({{0x08}, ti83}), Outcome::not_a_level),
        refused("ShiftOutBeforeToken", concat({{0x0E}, ti83}), Outcome::not_a_level),
        refused("FileSeparatorBeforeToken", concat({{0x1C}, ti83}), Outcome::not_a_level),
        refused("UnitSeparatorBeforeToken", concat({{0x1F}, ti83}), Outcome::not_a_level),
        refused("NextLineBeforeToken", concat({{0x85}, ti83}), Outcome::not_a_level),
        refused("NoBreakSpaceBeforeToken", concat({{0xA0}, ti83}), Outcome::not_a_level),
        refused("NoLetter", text("**TI83 \n"), Outcome::unknown_kind_letter),
        refused("OtherLetter", after_token(text("**TI83"), concat({text("X"), ti83})),
                Outcome::unknown_kind_letter),
        refused("LowerCaseF", text("**TI83f*"), Outcome::unknown_kind_letter),
        refused("NulBeforeLetter", after_token(concat({text("**TI83"), {0x00}}), ti83),
                Outcome::unknown_kind_letter),
        refused("GroupSeparatorBeforeLetter", after_token(concat({text("**TI83"), {0x1D}}), plus),
                Outcome::unknown_kind_letter),
        refused("RecordSeparatorBeforeLetter", after_token(concat({text("**TI83"), {0x1E}}), plus),
                Outcome::unknown_kind_letter),
        refused("NextLineBeforeLetter", after_token(concat({text("**TI83"), {0x85}}), plus),
                Outcome::unknown_kind_letter),
        refused("NoBreakSpaceBeforeLetter", after_token(concat({text("**TI83"), {0xA0}}), ti83),
                Outcome::unknown_kind_letter),
        refused("HeaderOnly", cut(ti83, 55), Outcome::incomplete),
        refused("Ti83LastLevelByteMissing", cut(ti83, 1721), Outcome::incomplete),
        refused("PlusLastLevelByteMissing", cut(plus, 1728), Outcome::incomplete),
        // A TI-83 Plus level needs 7 bytes more than a TI-83 one.
        refused("PlusOfTi83Length", cut(plus, 1722), Outcome::incomplete)),
    [](const testing::TestParamInfo<ReadCase> &param_info) { return param_info.param.name; });

// A byte next to the whitespace set, alone among long runs of whitespace, still ends the
// whitespace there, wherever it falls in the groups of bytes the reader tests at once.
TEST(Reader, ABytePastTheWhitespaceSetAmongSpacesIsNoWhitespace) {
  // Each byte with whether it is whitespace: the bytes next to the set, then the set itself.
  const std::pair<std::uint8_t, bool> bytes[] = {
      {0x00, false}, {0x08, false}, {0x0E, false}, {0x1C, false}, {0x1D, false}, {0x1E, false},
      {0x1F, false}, {0x21, false}, {0x85, false}, {0xA0, false}, {0x09, true},  {0x0A, true},
      {0x0B, true},  {0x0C, true},  {0x0D, true},  {0x20, true}};
  for (const auto &[byte, is_space] : bytes) {
    for (std::size_t at = 60; at < 200; at += 13) {
      Bytes input(300, ' ');
      input[at] = byte;
      const Bytes file = concat({input, ti83});
      vostrane::MemorySource source(file);
      const vostrane::LevelRead read = fixture::read_from(source);
      EXPECT_EQ(read.ok(), is_space) << "byte " << unsigned{byte} << " at " << at;
      if (!is_space) {
        EXPECT_EQ(read.outcome(), Outcome::not_a_level)
            << "byte " << unsigned{byte} << " at " << at;
      }
    }
  }
}

// The reader never asks for what follows the checksum beyond the block it is in.
TEST(Reader, StopsReadingAfterTheLevel) {
  const Bytes input = concat({ti83, Bytes(1 << 20, 0xEE)});
  ChunkedSource source(input, 64);
  ASSERT_TRUE(fixture::read_from(source).ok());
  std::array<std::uint8_t, 1> next{};
  // The next byte the source hands out lies right after the chunk that held the last level
  // byte: nothing more was taken.
  ASSERT_EQ(source.read(next), 1U);
  EXPECT_EQ(next[0], 0xEE);
  std::size_t taken = 1;
  std::array<std::uint8_t, 4096> block{};
  for (std::size_t n; (n = source.read(block)) > 0;) {
    taken += n;
  }
  EXPECT_GE(taken, input.size() - 1724 - 64);
}

// Fed everything at once, the reader takes the file through its checksum (offset 1723 of a
// TI-83 file, 1730 of a TI-83 Plus file) and nothing more.
TEST(Reader, TakesNoByteAfterTheChecksum) {
  for (const auto &[file, used] : {std::pair{ti83, 1724U}, std::pair{plus, 1731U}}) {
    const Bytes input = concat({file, text("and more")});
    vostrane::LevelReader reader;
    EXPECT_EQ(reader.feed(input), used);
    EXPECT_TRUE(reader.done());
    EXPECT_EQ(reader.feed(input), 0U);
    EXPECT_TRUE(reader.result().ok());
  }
}

// Both conversions through the one entry point front ends use.
TEST(ConvertLevel, TurnsWhatTheReaderFoundIntoTheOtherKind) {
  for (const auto &[input, expected, kind] :
       {std::tuple{ti83, plus, LevelKind::ti83_plus}, std::tuple{plus, ti83, LevelKind::ti83}}) {
    vostrane::MemorySource source(input);
    const vostrane::LevelRead read = fixture::read_from(source);
    ASSERT_TRUE(read.ok());
    vostrane::ConvertedFile converted;
    vostrane::convert_level(read.kind, read.conversion_input(), converted);
    EXPECT_EQ(converted.kind, kind);
    EXPECT_EQ(Bytes(converted.bytes().begin(), converted.bytes().end()), expected);
  }
}

} // namespace
