#include "level_cases.h"
#include "level_converter.h"
#include "level_fixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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

// A level converted under another name: the name and the checksum change, nothing else, in a
// level file and in a group's entry alike.
struct RenameCase {
  std::string name;
  bool from_ti83;
  // The input, and the file offset where the level's data section would start in a level file.
  Bytes input;
  std::size_t start;
  fixture::Level level;
  vostrane::NameSuffix suffix;
};

void PrintTo(const RenameCase &rename_case, std::ostream *os) {
  *os << rename_case.name;
}

const fixture::Level abc{{'A', 'B', 'C'}, fixture::level_pattern(7, 3)};
const fixture::Level zero{{0x00, 0x00, 0x00}, fixture::level_pattern(1, 0)};

std::vector<RenameCase> rename_cases() {
  const auto group = [](bool plus, const fixture::Level &first, const fixture::Level &second) {
    const auto file = [plus](const fixture::Level &l) {
      return fixture::data_section(plus ? fixture::ti83_plus_file(l) : fixture::ti83_file(l));
    };
    return fixture::calculator_file(plus, {file(first), file(second)});
  };
  return {
      {"Ti83ToANewName", true, fixture::ti83_file(abc), 55, abc, {'X', 'Y', 'Z'}},
      {"PlusToANewName", false, fixture::ti83_plus_file(abc), 55, abc, {'Q', '0', '9'}},
      {"Ti83ToItsOwnName", true, fixture::ti83_file(abc), 55, abc, {'A', 'B', 'C'}},
      {"ShortNameToAWholeOne", false, fixture::ti83_plus_file(zero), 55, zero, {'A', 'A', 'A'}},
      {"WholeNameToAShortOne", true, fixture::ti83_file(abc), 55, abc, {'A', 0x00, 0x00}},
      {"Ti83GroupsSecondEntry", true, group(false, zero, abc), 55 + 1667, abc, {'N', 'E', 'W'}},
      {"PlusGroupsSecondEntry", false, group(true, zero, abc), 55 + 1674, abc, {'N', 'E', 'W'}},
  };
}

class RenamedLevel : public testing::TestWithParam<RenameCase> {};

TEST_P(RenamedLevel, IsTheLevelFileOfItsNewName) {
  const RenameCase &c = GetParam();
  const fixture::Level renamed{c.suffix, c.level.data};
  const LevelKind from = c.from_ti83 ? LevelKind::ti83 : LevelKind::ti83_plus;
  vostrane::ConvertedFile file;
  vostrane::convert_renamed(
      from, std::span<const std::uint8_t>(c.input).subspan(c.start - 55 + after_kind_letter),
      c.suffix, file);

  EXPECT_EQ(file.kind, c.from_ti83 ? LevelKind::ti83_plus : LevelKind::ti83);
  EXPECT_EQ(Bytes(file.bytes().begin(), file.bytes().end()),
            c.from_ti83 ? fixture::ti83_plus_file(renamed) : fixture::ti83_file(renamed));
}

INSTANTIATE_TEST_SUITE_P(Names, RenamedLevel, testing::ValuesIn(rename_cases()),
                         [](const testing::TestParamInfo<RenameCase> &param_info) {
                           return param_info.param.name;
                         });

// The names taken, and the name proposed for a level that must take none of them.
struct FreeNameCase {
  std::string name;
  std::vector<Bytes> taken;
  std::optional<std::string> proposed;
};

void PrintTo(const FreeNameCase &free_case, std::ostream *os) {
  *os << free_case.name;
}

// Every "NUROM" and three of A to Z and 0 to 9, but those given.
std::vector<Bytes> all_names_but(const std::vector<std::string> &left) {
  const std::string characters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::vector<Bytes> names;
  for (const char a : characters) {
    for (const char b : characters) {
      for (const char c : characters) {
        const std::string name = std::string("NUROM") + a + b + c;
        if (std::find(left.begin(), left.end(), name) == left.end()) {
          names.push_back(fixture::text(name));
        }
      }
    }
  }
  return names;
}

std::vector<FreeNameCase> free_name_cases() {
  using fixture::text;
  std::vector<Bytes> first_row;
  for (const char c : std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789")) {
    first_row.push_back(text(std::string("NUROMAA") + c));
  }
  return {
      {"NoneTaken", {}, "NUROMAAA"},
      {"TheFirstTaken", {text("NUROMAAA")}, "NUROMAAB"},
      {"TheFirstGap", {text("NUROMAAB"), text("NUROMAAA"), text("NUROMAAD")}, "NUROMAAC"},
      {"DigitsAfterLetters", {first_row.begin(), first_row.begin() + 26}, "NUROMAA0"},
      {"TheNextRow", first_row, "NUROMABA"},
      // Names no proposal can be leave the first one free.
      {"OtherNames",
       {text("NUROMaaa"), text("NUROMAA"), text("XUROMAAA"), text("NUROMAAAA"),
        fixture::concat({text("NUROMAA"), {0x00}}), text("NUROMAA\xCE\xB8"),
        fixture::concat({text("NUROMA"), {0x00}, text("A")})},
       "NUROMAAA"},
      // A name as a file stores it ends at its first zero byte.
      {"StoredWithPadding", {fixture::concat({text("NUROMAAA"), {0x00}})}, "NUROMAAB"},
      {"OnlyTheLastFree", all_names_but({"NUROM999"}), "NUROM999"},
      {"OneInTheMiddleFree", all_names_but({"NUROMK7Q"}), "NUROMK7Q"},
      {"AllTaken", all_names_but({}), std::nullopt},
  };
}

class FreeName : public testing::TestWithParam<FreeNameCase> {};

TEST_P(FreeName, IsTheFirstNotTaken) {
  vostrane::TakenNames taken;
  for (const Bytes &name : GetParam().taken) {
    taken.take(name);
  }
  const std::optional<vostrane::NameSuffix> suffix = vostrane::free_calculator_name(taken);
  ASSERT_EQ(suffix.has_value(), GetParam().proposed.has_value());
  if (suffix) {
    EXPECT_EQ("NUROM" + std::string(suffix->begin(), suffix->end()), *GetParam().proposed);
  }
  // Forgotten, every name is free again.
  taken.clear();
  EXPECT_EQ(vostrane::free_calculator_name(taken), (vostrane::NameSuffix{'A', 'A', 'A'}));
}

INSTANTIATE_TEST_SUITE_P(Names, FreeName, testing::ValuesIn(free_name_cases()),
                         [](const testing::TestParamInfo<FreeNameCase> &param_info) {
                           return param_info.param.name;
                         });

// A name as a player types it, and the suffix it gives, if it is a name a level can have.
struct GivenNameCase {
  std::string name;
  Bytes typed;
  std::optional<vostrane::NameSuffix> suffix;
};

void PrintTo(const GivenNameCase &given_case, std::ostream *os) {
  *os << given_case.name;
}

std::vector<GivenNameCase> given_name_cases() {
  using fixture::text;
  return {
      {"Capitals", text("NUROMXY9"), vostrane::NameSuffix{'X', 'Y', '9'}},
      {"EitherCaseWithSpaces", text(" \tnuRomk7q \n"), vostrane::NameSuffix{'K', '7', 'Q'}},
      {"TooShort", text("NUROMAB"), std::nullopt},
      {"TooLong", text("NUROMAABC"), std::nullopt},
      {"AnotherPrefix", text("ZTETRAAB"), std::nullopt},
      {"APunctuationMark", text("NUROMAB!"), std::nullopt},
      {"ASpaceInside", text("NUROM AB"), std::nullopt},
      {"AZeroByte", fixture::concat({text("NUROMAA"), {0x00}}), std::nullopt},
      // A dotless i, which JavaScript's toUpperCase makes an I.
      {"ALetterNotTyped", text("NUROMAA\xC4\xB1"), std::nullopt},
      {"Nothing", {}, std::nullopt},
  };
}

class GivenName : public testing::TestWithParam<GivenNameCase> {};

TEST_P(GivenName, IsANameTheGameLists) {
  EXPECT_EQ(vostrane::given_name_suffix(GetParam().typed), GetParam().suffix);
}

INSTANTIATE_TEST_SUITE_P(Names, GivenName, testing::ValuesIn(given_name_cases()),
                         [](const testing::TestParamInfo<GivenNameCase> &param_info) {
                           return param_info.param.name;
                         });

} // namespace
