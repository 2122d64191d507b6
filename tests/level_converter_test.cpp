#include "level_converter.h"
#include "level_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using fixture::Bytes;
using fixture::Level;
using vostrane::LevelKind;

// A conversion reads a file from the byte after its kind letter (offset 7) through its last
// level byte: 61 + 4 + 1650 bytes of a TI-83 file, 61 + 11 + 1650 of a TI-83 Plus file.
constexpr std::size_t after_kind_letter = 7;
static_assert(vostrane::input_size(LevelKind::ti83) == 61 + 4 + 1650);
static_assert(vostrane::input_size(LevelKind::ti83_plus) == 61 + 11 + 1650);

Bytes to_plus(const Bytes &ti83) {
  const auto out = vostrane::convert_to_plus(vostrane::ConversionInput<LevelKind::ti83>(
      ti83.data() + after_kind_letter, vostrane::input_size(LevelKind::ti83)));
  return {out.begin(), out.end()};
}

Bytes from_plus(const Bytes &plus) {
  const auto out = vostrane::convert_from_plus(vostrane::ConversionInput<LevelKind::ti83_plus>(
      plus.data() + after_kind_letter, vostrane::input_size(LevelKind::ti83_plus)));
  return {out.begin(), out.end()};
}

struct LevelCase {
  std::string name;
  Level level;
};

void PrintTo(const LevelCase &level_case, std::ostream *os) {
  *os << level_case.name;
}

class StandardLevel : public testing::TestWithParam<LevelCase> {};

TEST_P(StandardLevel, ConvertsBothWaysToTheExpectedBytes) {
  const Bytes ti83 = fixture::ti83_file(GetParam().level);
  const Bytes plus = fixture::ti83_plus_file(GetParam().level);
  ASSERT_EQ(ti83.size(), fixture::ti83_file_size);
  ASSERT_EQ(plus.size(), fixture::ti83_plus_file_size);

  EXPECT_EQ(to_plus(ti83), plus);
  EXPECT_EQ(from_plus(plus), ti83);
}

TEST_P(StandardLevel, RoundTripsAreByteIdentical) {
  const Bytes ti83 = fixture::ti83_file(GetParam().level);
  const Bytes plus = fixture::ti83_plus_file(GetParam().level);
  EXPECT_EQ(from_plus(to_plus(ti83)), ti83);
  EXPECT_EQ(to_plus(from_plus(plus)), plus);
}

// For a file in the standard form, the checksum of the data section written equals the input's
// data-section sum moved by the 418 that the two forms' constant fields differ by, so outputs
// agree with converters that compute the checksum by that difference.
TEST_P(StandardLevel, ChecksumEqualsInputSumMovedBy418) {
  const Bytes ti83 = fixture::ti83_file(GetParam().level);
  const Bytes plus = fixture::ti83_plus_file(GetParam().level);
  EXPECT_EQ(fixture::stored_checksum(to_plus(ti83)),
            (fixture::data_section_sum(ti83) + 418U) & 0xFFFFU);
  EXPECT_EQ(fixture::stored_checksum(from_plus(plus)),
            (fixture::data_section_sum(plus) - 418U) & 0xFFFFU);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, StandardLevel,
    testing::Values(LevelCase{"LettersSuffix", {{'A', 'B', 'C'}, fixture::level_pattern(7, 3)}},
                    // A name shorter than eight characters ends in zero bytes.
                    LevelCase{"ZeroSuffix", {{0x00, 0x00, 0x00}, fixture::level_pattern(1, 0)}},
                    LevelCase{"HighBytesWrapTheChecksum",
                              {{0xFF, 0xFE, 0x80}, Bytes(fixture::level_size, 0xFF)}},
                    LevelCase{"EmptyLevel", {{'1', 0x00, 'Z'}, Bytes(fixture::level_size, 0x00)}}),
    [](const testing::TestParamInfo<LevelCase> &param_info) { return param_info.param.name; });

// Fields other than the name suffix and the level data are never taken from the input, so a
// damaged or foreign header still gives the standard output, and its checksum matches it.
struct ForeignField {
  std::string name;
  LevelKind input_kind;
  std::size_t offset;
  Bytes bytes;
};

void PrintTo(const ForeignField &field, std::ostream *os) {
  *os << field.name;
}

class ForeignInput : public testing::TestWithParam<ForeignField> {};

TEST_P(ForeignInput, GivesTheStandardOutputWithAMatchingChecksum) {
  const Level level{{'x', 'y', 'z'}, fixture::level_pattern(13, 101)};
  const bool from_ti83 = GetParam().input_kind == LevelKind::ti83;
  Bytes input = from_ti83 ? fixture::ti83_file(level) : fixture::ti83_plus_file(level);
  std::copy(GetParam().bytes.begin(), GetParam().bytes.end(),
            input.begin() + static_cast<std::ptrdiff_t>(GetParam().offset));

  const Bytes output = from_ti83 ? to_plus(input) : from_plus(input);

  EXPECT_EQ(output, from_ti83 ? fixture::ti83_plus_file(level) : fixture::ti83_file(level));
  EXPECT_EQ(fixture::stored_checksum(output), fixture::data_section_sum(output));
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ForeignInput,
    testing::Values(
        ForeignField{"Ti83NamePrefix", LevelKind::ti83, 60, {'Q', 'W', 'E', 'R', 'T'}},
        ForeignField{"Ti83Type05", LevelKind::ti83, 59, {0x05}},
        ForeignField{"Ti83Lengths", LevelKind::ti83, 53, {0xFF, 0xFF, 0x00, 0x00, 0x12, 0x34}},
        ForeignField{"Ti83RepeatedLengths", LevelKind::ti83, 68, {0x01, 0x02, 0x03, 0x04}},
        ForeignField{"Ti83OwnChecksum", LevelKind::ti83, 1722, {0xAB, 0xCD}},
        ForeignField{"Ti83Comment", LevelKind::ti83, 11, {'h', 'e', 'l', 'l', 'o', 0x00}},
        ForeignField{"PlusVersionAndFlag", LevelKind::ti83_plus, 68, {0x0B, 0x80}},
        ForeignField{"PlusBodyPrefix", LevelKind::ti83_plus, 74, {'A', 'B', 'C', 'D', 'E'}},
        ForeignField{"PlusNameAndType", LevelKind::ti83_plus, 59, {0x05, 'n', 'u', 'r'}},
        ForeignField{"PlusOwnChecksum", LevelKind::ti83_plus, 1729, {0x00, 0x00}}),
    [](const testing::TestParamInfo<ForeignField> &param_info) { return param_info.param.name; });

} // namespace
