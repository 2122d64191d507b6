#include "level_cases.h"
#include "level_converter.h"
#include "level_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using cases::ForeignField;
using cases::LevelCase;
using fixture::Bytes;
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

INSTANTIATE_TEST_SUITE_P(Levels, StandardLevel, testing::ValuesIn(cases::standard_levels()),
                         [](const testing::TestParamInfo<LevelCase> &param_info) {
                           return param_info.param.name;
                         });

// Fields other than the name suffix and the level data are never taken from the input, so a
// damaged or foreign header still gives the standard output, and its checksum matches it.
class ForeignInput : public testing::TestWithParam<ForeignField> {};

TEST_P(ForeignInput, GivesTheStandardOutputWithAMatchingChecksum) {
  const fixture::Level &level = cases::foreign_level;
  const bool from_ti83 = GetParam().from_ti83;
  const Bytes output = from_ti83 ? to_plus(cases::foreign_input(GetParam()))
                                 : from_plus(cases::foreign_input(GetParam()));

  EXPECT_EQ(output, from_ti83 ? fixture::ti83_plus_file(level) : fixture::ti83_file(level));
  EXPECT_EQ(fixture::stored_checksum(output), fixture::data_section_sum(output));
}

INSTANTIATE_TEST_SUITE_P(Fields, ForeignInput, testing::ValuesIn(cases::foreign_fields()),
                         [](const testing::TestParamInfo<ForeignField> &param_info) {
                           return param_info.param.name;
                         });

} // namespace
