// What the reader makes of a whole file: a level, a group of levels, or why it is neither; and
// groups of levels converted whole.
#include "level_fixture.h"
#include "level_reader.h"
#include "read_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using fixture::Bytes;
using fixture::calculator_file;
using fixture::concat;
using fixture::cut;
using fixture::data_section;
using fixture::text;
using fixture::variable;
using vostrane::LevelKind;
using vostrane::Outcome;

fixture::Level level_named(char suffix) {
  return {{'C', '0', static_cast<std::uint8_t>(suffix)},
          fixture::level_pattern(static_cast<unsigned>(suffix), 3)};
}

// The data sections of `count` levels of one kind, "NUROMC0A", "NUROMC0B", ...
std::vector<Bytes> levels(bool plus, std::size_t count) {
  std::vector<Bytes> sections;
  for (std::size_t i = 0; i < count; ++i) {
    const fixture::Level level = level_named(static_cast<char>('A' + i));
    sections.push_back(
        data_section(plus ? fixture::ti83_plus_file(level) : fixture::ti83_file(level)));
  }
  return sections;
}

std::vector<Bytes> with(std::vector<Bytes> variables, std::size_t at, Bytes v) {
  variables.insert(variables.begin() + static_cast<std::ptrdiff_t>(at), std::move(v));
  return variables;
}

const Bytes appvar_data = concat({text("MYDATA"), Bytes(3000, 0x42)});
// A program of 2,921 bytes: its data is its length, then its body.
const Bytes long_program_data = concat({{0x69, 0x0B}, Bytes(2921, 0x3F)});
const Bytes list_data = concat({{0x02, 0x00}, Bytes(18, 0x00)});

struct ContentsCase {
  std::string name;
  Bytes input;
  bool ok;
  Outcome failure = Outcome::not_a_level;
  // For a group: the levels it holds, or the variable at fault, counted from 0.
  std::size_t levels = 1;
  std::size_t fault_index = 0;
  // Whether a front end lists it entry by entry.
  bool group = false;
};

void PrintTo(const ContentsCase &c, std::ostream *os) {
  *os << c.name;
}

class Contents : public testing::TestWithParam<ContentsCase> {};

TEST_P(Contents, TellsALevelAGroupOrWhyNeither) {
  const ContentsCase &c = GetParam();
  vostrane::MemorySource source(c.input);
  const vostrane::LevelRead read = fixture::read_from(source);
  ASSERT_EQ(read.ok(), c.ok);
  if (c.ok) {
    EXPECT_EQ(read.verdict.levels, c.levels);
    EXPECT_EQ(read.is_group(), c.levels > 1);
    EXPECT_EQ(read.verdict.group, c.levels > 1);
  } else {
    EXPECT_EQ(read.verdict.group, c.group);
    EXPECT_EQ(read.outcome(), c.failure);
    if (c.failure == Outcome::group_with_other || c.failure == Outcome::group_incomplete ||
        c.failure == Outcome::damaged || c.failure == Outcome::group_without_levels) {
      EXPECT_EQ(read.verdict.fault_index, c.fault_index);
    }
  }
}

const Bytes ti83 = fixture::ti83_file(level_named('Z'));
const Bytes plus = fixture::ti83_plus_file(level_named('Z'));

// `file` with `bytes` written at `offset`.
Bytes patched(Bytes file, std::size_t offset, const Bytes &bytes) {
  std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
  return file;
}

INSTANTIATE_TEST_SUITE_P(
    Files, Contents,
    testing::Values(
        ContentsCase{"Ti83Level", ti83, true},
        ContentsCase{"ProgramTypeLevel", patched(plus, 59, {0x05}), true},
        ContentsCase{"Ti83GroupOfThree", calculator_file(false, levels(false, 3)), true, {}, 3},
        ContentsCase{"PlusGroupOfTwo", calculator_file(true, levels(true, 2)), true, {}, 2},
        // As many as a data section holds.
        ContentsCase{"PlusGroupOf39", calculator_file(true, levels(true, 39)), true, {}, 39},
        ContentsCase{"Ti83GroupOf39", calculator_file(false, levels(false, 39)), true, {}, 39},
        // What follows the checksum plays no part, in a group as in a level.
        ContentsCase{"GroupWithTrailingBytes",
                     concat({calculator_file(false, levels(false, 2)), text("more")}),
                     true,
                     {},
                     2},
        // One variable that is not a level, whatever its size.
        ContentsCase{"AppVar", calculator_file(true, {variable(true, 0x15, "APPV", appvar_data)}),
                     false, Outcome::other_variable},
        ContentsCase{"LongProgram",
                     calculator_file(false, {variable(false, 0x05, "ZTETRIS", long_program_data)}),
                     false, Outcome::other_variable},
        ContentsCase{"ListOf80Bytes",
                     calculator_file(true, {variable(true, 0x01, "\x5D\x00", list_data)}), false,
                     Outcome::other_variable},
        ContentsCase{"EmptyDataSection", calculator_file(false, {}), false,
                     Outcome::other_variable},
        // A variable of a level's length that is not a level.
        ContentsCase{"PictureOfALevelsLength", patched(ti83, 59, {0x07}), false,
                     Outcome::other_variable},
        ContentsCase{"Ti83HeaderLengthOfPlus", patched(ti83, 55, {0x0D}), false,
                     Outcome::other_variable},
        ContentsCase{"PlusRepeatedDataLength", patched(plus, 70, {0x7A}), false,
                     Outcome::other_variable},
        ContentsCase{"PlusProgramLength", patched(plus, 72, {0x76}), false,
                     Outcome::other_variable},
        // Judged by its header before it can be called cut short.
        ContentsCase{"AppVarCutShort",
                     cut(calculator_file(true, {variable(true, 0x15, "APPV", appvar_data)}), 200),
                     false, Outcome::other_variable},
        ContentsCase{"OtherTypeCutInsideTheLevel", cut(patched(ti83, 59, {0x15}), 300), false,
                     Outcome::other_variable},
        ContentsCase{"CutBeforeTheDataSectionLength", cut(ti83, 54), false, Outcome::incomplete},
        ContentsCase{"CutBeforeTheProgramLength", cut(patched(ti83, 59, {0x15}), 71), false,
                     Outcome::incomplete},
        ContentsCase{"GroupWithAList",
                     calculator_file(false, with(levels(false, 2), 1,
                                                 variable(false, 0x01, "\x5D\x01", list_data))),
                     false, Outcome::group_with_other, 1, 1, true},
        ContentsCase{"GroupCutInItsThirdLevel",
                     cut(calculator_file(true, levels(true, 3)), 55 + 1674 * 2 + 900), false,
                     Outcome::group_incomplete, 1, 2, true},
        ContentsCase{"GroupCutBetweenLevels",
                     cut(calculator_file(true, levels(true, 3)), 55 + 1674 * 2 + 1), false,
                     Outcome::group_incomplete, 1, 2, true},
        // Its data section says one byte more than its levels fill.
        ContentsCase{"GroupLongerThanItsLevels",
                     patched(calculator_file(false, levels(false, 2)), 53, {0x07, 0x0D}), false,
                     Outcome::damaged, 1, 2, true},
        ContentsCase{"GroupShorterThanItsLevels",
                     patched(calculator_file(false, levels(false, 2)), 53, {0x05, 0x0D}), false,
                     Outcome::damaged, 1, 1, true},
        ContentsCase{"GroupWithAWrongHeaderLength",
                     patched(calculator_file(true, levels(true, 2)), 55 + 1674, {0x0B}), false,
                     Outcome::damaged, 1, 1, true},
        // One level, and a data-section length one byte more than it fills: no room for
        // another variable, so a damaged file, not a group.
        ContentsCase{"LevelWithALengthOneTooHigh", patched(ti83, 53, {0x84, 0x06}), false,
                     Outcome::damaged, 1, 1},
        ContentsCase{"PlusLevelWithALengthTwoTooHigh", patched(plus, 53, {0x8C, 0x06}), false,
                     Outcome::damaged, 1, 1},
        // 41 levels are more than a length can state: it wraps to 2,811, which the second
        // level overruns.
        ContentsCase{"GroupOf41Levels", calculator_file(false, levels(false, 41)), false,
                     Outcome::damaged, 1, 1, true},
        // An AppVar with no data at all is still an AppVar, whole.
        ContentsCase{"EmptyAppVar", calculator_file(true, {variable(true, 0x15, "EMPTY", {})}),
                     false, Outcome::other_variable},
        ContentsCase{"EmptyAppVarWithoutChecksum",
                     cut(calculator_file(true, {variable(true, 0x15, "EMPTY", {})}), 55 + 17),
                     false, Outcome::other_variable},
        // A group is not called after its first entry, even when that is not a level.
        ContentsCase{"GroupStartingWithAnAppVar",
                     calculator_file(false, with(levels(false, 2), 0,
                                                 variable(false, 0x15, "APPV", appvar_data))),
                     false, Outcome::group_with_other, 1, 0, true},
        ContentsCase{"GroupOfOtherFiles",
                     calculator_file(true, {variable(true, 0x15, "APPV", appvar_data),
                                            variable(true, 0x05, "ZTETRIS", long_program_data)}),
                     false, Outcome::group_without_levels, 1, 0, true},
        // Other files and then lengths that do not add up: the first entry at fault names it.
        ContentsCase{
            "GroupOfOtherFilesCutShort",
            cut(calculator_file(true, {variable(true, 0x15, "APPV", appvar_data),
                                       variable(true, 0x05, "ZTETRIS", long_program_data)}),
                4000),
            false, Outcome::group_with_other, 1, 0, true},
        // A backup of the calculator's memory has a header of its own.
        ContentsCase{"Ti83Backup", fixture::backup_file(false), false, Outcome::other_variable},
        ContentsCase{"Ti83BackupCutShort", cut(fixture::backup_file(false), 300), false,
                     Outcome::other_variable}),
    [](const testing::TestParamInfo<ContentsCase> &row) { return row.param.name; });

Bytes convert(const Bytes &input) {
  vostrane::MemorySource source(input);
  const vostrane::LevelRead read = fixture::read_from(source);
  EXPECT_TRUE(read.ok());
  vostrane::ConvertedFile converted;
  vostrane::convert_found(read, converted);
  return {converted.bytes().begin(), converted.bytes().end()};
}

// Each level converted as a level file is, in order, under one header and one checksum.
TEST(Group, ConvertsWholeIntoAGroupOfTheOtherKind) {
  for (const std::size_t count : {std::size_t{2}, std::size_t{3}, std::size_t{39}}) {
    const Bytes ti83_group = calculator_file(false, levels(false, count));
    const Bytes plus_group = calculator_file(true, levels(true, count));
    EXPECT_EQ(convert(ti83_group), plus_group) << count;
    EXPECT_EQ(convert(plus_group), ti83_group) << count;
  }
}

// The TI-83 has no archive: an archived level comes back as an ordinary one, and a TI-83
// Plus group is written with version and flag 0x00; the names stay as a level file's would.
TEST(Group, DropsTheArchivedFlagAndTheVersion) {
  std::vector<Bytes> sections = levels(true, 2);
  sections[0][14] = 0x80; // flag of the first level (file offset 69)
  sections[1][13] = 0x0A; // version of the second (file offset 68)
  const Bytes ti83_group = calculator_file(false, levels(false, 2));
  EXPECT_EQ(convert(calculator_file(true, sections)), ti83_group);
  EXPECT_EQ(convert(ti83_group), calculator_file(true, levels(true, 2)));
}

} // namespace

namespace {

// Names as the calculator lists them.
TEST(DisplayName, SpellsOutWhatTheCalculatorShows) {
  struct Row {
    std::uint8_t type;
    Bytes name;
    std::string shown;
  };
  const Row rows[] = {
      {0x06, text("NUROMC01"), "NUROMC01"},
      {0x06, {'N', 'U', 'R', 'O', 'M', '7', 0, 0}, "NUROM7"},
      {0x06, {'N', 'U', 'R', 'O', 'M', '1', 0, 0xE9}, "NUROM1"},
      {0x05, {'Z', 'T', 'E', 'T', 'R', 'I', 'S', 0}, "ZTETRIS"},
      {0x05, {'A', 0x5B, 0x01, 'B', 0, 0, 0, 0}, "A\u03B8?B"},
      {0x15, text("SAVES"), "SAVES"},
      {0x01, {0x5D, 0x00}, "L1"},
      {0x01, {0x5D, 0x05}, "L6"},
      {0x01, {0x5D, 'A', 'B', 'C'}, "ABC"},
      {0x02, {0x5C, 0x00}, "[A]"},
      {0x02, {0x5C, 0x09}, "[J]"},
      {0x03, {0x5E, 0x10}, "Y1"},
      {0x03, {0x5E, 0x19}, "Y0"},
      {0x03, {0x5E, 0x20}, "X1T"},
      {0x03, {0x5E, 0x21}, "Y1T"},
      {0x03, {0x5E, 0x2B}, "Y6T"},
      {0x03, {0x5E, 0x40}, "r1"},
      {0x03, {0x5E, 0x45}, "r6"},
      {0x03, {0x5E, 0x80}, "u"},
      {0x03, {0x5E, 0x81}, "v"},
      {0x03, {0x5E, 0x82}, "w"},
      // Past the last of each: no equation the calculator has.
      {0x03, {0x5E, 0x2C}, "^,"},
      {0x03, {0x5E, 0x46}, "^F"},
      {0x03, {0x5E, 0x83}, "^?"},
      {0x04, {0xAA, 0x00}, "Str1"},
      {0x04, {0xAA, 0x09}, "Str0"},
      {0x07, {0x60, 0x00}, "Pic1"},
      {0x07, {0x60, 0x09}, "Pic0"},
      {0x08, {0x61, 0x01}, "GDB2"},
      {0x1A, {0x3C, 0x00}, "Image1"},
      {0x00, {'A', 0}, "A"},
      {0x00, {0x5B, 0}, "\u03B8"},
      // A program whose name begins as a token's does is still named in letters.
      {0x05, {0x60, 0x41, 0x01}, "`A?"},
  };
  for (const Row &row : rows) {
    EXPECT_EQ(vostrane::display_name(row.type, row.name).view(), row.shown)
        << "type " << unsigned{row.type};
  }
}

// Another calculator file is named by its type, in the words a player uses.
TEST(TypeName, NamesEveryTypeTheCalculatorsUse) {
  EXPECT_EQ(vostrane::type_name(0x07), "a picture");
  EXPECT_EQ(vostrane::type_name(0x15), "an AppVar");
  EXPECT_EQ(vostrane::type_name(0x17), "a group");
  EXPECT_EQ(vostrane::type_name(0x1A), "an image");
  EXPECT_EQ(vostrane::type_name(0x01), "a list");
  EXPECT_EQ(vostrane::type_name(0xFF), "");
}

} // namespace
