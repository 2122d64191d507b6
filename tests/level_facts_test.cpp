/*
 * Checks what is reported about TI-83 and TI-83 Plus program files that are levels, nearly are, or
 * are something else. Each input starts as bytes built by the fixture, is altered at fixed offsets
 * or cut short, and goes through the reader before anything is judged. The first tests compare
 * single facts and the set of unusual traits drawn from them; the later ones cover the stricter
 * count for files that convert, the entries of group files, and the name listed after a
 * conversion. The offsets written in the cases count from the start of a whole file, so they hold
 * only for the fixture's layout.
 */
#include "level_facts.h"
#include "level_fixture.h"
#include "read_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using fixture::Bytes;
using fixture::concat;
using fixture::cut;
using fixture::text;
using vostrane::LevelKind;
using vostrane::Unusual;
using vostrane::UnusualSet;

// Must stay above the two files below, which are built from it: namespace-scope objects in one
// source file are initialised in order of definition. Level byte i is (i * 11 + 4) mod 256, so the
// bytes that the stale-checksum cases overwrite with zero are not zero already; offset 900 of the
// TI-83 file is level byte 828, which is 152.
const fixture::Level level{{'F', 'A', '7'}, fixture::level_pattern(11, 4)};
const Bytes ti83 = fixture::ti83_file(level);
const Bytes plus = fixture::ti83_plus_file(level);

// `file` with `bytes` written at `offset`, and its checksum made to match again: the one field
// changed, and nothing else unusual about it.
Bytes with(const Bytes &file, std::size_t offset, const Bytes &bytes) {
  // Works on a copy, so the shared files stay as they were for other tests. The write replaces
  // bytes and never lengthens the file, so `offset` plus the size of `bytes` must stay within it.
  Bytes changed = file;
  std::copy(bytes.begin(), bytes.end(), changed.begin() + static_cast<std::ptrdiff_t>(offset));
  // The old checksum has to go first: the new one is summed from offset 55 to the end of the
  // vector and appended, so two leftover bytes would be added into the sum and left in the file. A
  // change made to the last two bytes would be lost here.
  changed.resize(changed.size() - 2);
  fixture::append_checksum(changed);
  return changed;
}

// The same, with the checksum left as it was.
Bytes with_stale_checksum(const Bytes &file, std::size_t offset, const Bytes &bytes) {
  // Leaving the sum alone makes the file's checksum wrong only if the new bytes really alter the
  // sum or the stored value. In the TI-83 Plus file the stored checksum is 0x39F9, so writing zero
  // at offset 1730 turns it into 0x00F9.
  Bytes changed = file;
  std::copy(bytes.begin(), bytes.end(), changed.begin() + static_cast<std::ptrdiff_t>(offset));
  return changed;
}

// Each trait is a bit, so the order of the list and repeats in it make no difference, and an empty
// list gives 0, the value expected of a file with nothing unusual.
UnusualSet set_of(std::initializer_list<Unusual> traits) {
  UnusualSet set = 0;
  for (const Unusual trait : traits) {
    set |= static_cast<unsigned>(trait);
  }
  return set;
}

// Takes the facts from what the reader kept rather than from the raw bytes, so a file the reader
// stops in early yields only the facts it got to.
vostrane::LevelFacts facts_for(const Bytes &input) {
  vostrane::MemorySource source(input);
  return vostrane::facts_of(fixture::read_from(source));
}

// One input with the exact trait set expected of it. The name also becomes part of the test's
// name, so it must be unique in the suite and hold only letters, digits and underscores.
struct VerdictCase {
  std::string name;
  Bytes input;
  UnusualSet expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the short name in its output;
// without it, a failing case would be shown as a dump of the object's raw bytes.
void PrintTo(const VerdictCase &verdict_case, std::ostream *os) {
  *os << verdict_case.name;
}

class Verdict : public testing::TestWithParam<VerdictCase> {};

// Compares the whole set, so a trait reported in excess fails a case just as a missing one does.
TEST_P(Verdict, NamesEveryWayTheFileDiffersFromALevel) {
  EXPECT_EQ(vostrane::unusual_traits(facts_for(GetParam().input)), GetParam().expected);
}

// A TI-83 program that is not a level: its own name, lengths and checksum (at its own end).
Bytes other_program() {
  Bytes file = text("**TI83**");
  fixture::append(file, {0x1A, 0x0A, 0x00});
  fixture::append(file, "Single file dated Tue Dec 22 2026    ");
  // The signature, three fixed bytes and the comment come to 48 bytes; spaces fill the header up
  // to offset 53, where the data-section length belongs.
  file.resize(53, ' ');
  const std::size_t body = 2921;
  // Adds up the header length field, data length, type, name, repeated data length, program length
  // and body: 17 + 2921 = 2938, stored low byte first as 0x7A, 0x0B. The variable's data length is
  // the body and its own two-byte length, 2923.
  const std::size_t data_section = 2 + 2 + 1 + 8 + 2 + 2 + body;
  fixture::append(file, {static_cast<std::uint8_t>(data_section & 0xFF),
                         static_cast<std::uint8_t>(data_section >> 8)});
  fixture::append(file, {0x0B, 0x00, static_cast<std::uint8_t>((body + 2) & 0xFF),
                         static_cast<std::uint8_t>((body + 2) >> 8), 0x05});
  // Seven letters; the zero that opens the next append pads the name to its eight bytes.
  fixture::append(file, "ZTETRIS");
  fixture::append(file,
                  {0x00, static_cast<std::uint8_t>((body + 2) & 0xFF),
                   static_cast<std::uint8_t>((body + 2) >> 8),
                   static_cast<std::uint8_t>(body & 0xFF), static_cast<std::uint8_t>(body >> 8)});
  // The body is 1650 pattern bytes, as many as a level has, then 1271 more, so the input does not
  // run out before a level's length is reached.
  fixture::append_range(file, fixture::level_pattern(3, 77));
  fixture::append_range(file, Bytes(body - fixture::level_size, 0x3F));
  fixture::append_checksum(file);
  return file;
}

// Both kinds share their offsets up to the end of the name: 53 data-section length, 55 variable
// header length, 57 variable data length, 59 type, 60 to 67 name. After that the TI-83 Plus file
// has version and flag at 68 and 69, so its repeated data length is at 70 and its program length
// at 72, against 68 and 70 for the TI-83. Lengths are stored low byte first: {0x74, 0x07} at 57
// reads 1908 where a level has 1652.
INSTANTIATE_TEST_SUITE_P(
    Files, Verdict,
    testing::Values(
        VerdictCase{"Ti83Level", ti83, 0}, VerdictCase{"PlusLevel", plus, 0},
        VerdictCase{"BytesAfterTheChecksum", concat({plus, text("\r\n\x1A")}), 0},
        VerdictCase{"OtherComment", with(ti83, 11, text("made by hand")), 0},
        VerdictCase{"WhitespaceBeforeTheSignature", concat({text("\r\n"), plus}), 0},
        VerdictCase{"PlainProgramType", with(ti83, 59, {0x05}), 0},
        VerdictCase{"PlusVersionAndFlag", with(plus, 68, {0x0B, 0x01}), 0},
        VerdictCase{"Ti83ForeignName", with(ti83, 60, text("ZTETR")),
                    set_of({Unusual::foreign_name})},
        // Every letter of the prefix counts, the last one too.
        VerdictCase{"Ti83NameNurox", with(ti83, 60, text("NUROX")),
                    set_of({Unusual::foreign_name})},
        VerdictCase{"PlusNameInLowerCase", with(plus, 60, text("nurom")),
                    set_of({Unusual::foreign_name})},
        VerdictCase{"PictureType", with(plus, 59, {0x07}), set_of({Unusual::not_a_program})},
        VerdictCase{"ListType", with(ti83, 59, {0x01}), set_of({Unusual::not_a_program})},
        VerdictCase{"DataSectionLength", with(ti83, 53, {0x84, 0x06}),
                    set_of({Unusual::other_lengths})},
        VerdictCase{"VarHeaderLength", with(plus, 55, {0x0B, 0x00}),
                    set_of({Unusual::other_lengths})},
        VerdictCase{"VarDataLength", with(ti83, 57, {0x74, 0x07}),
                    set_of({Unusual::other_lengths})},
        VerdictCase{"Ti83RepeatedVarDataLength", with(ti83, 68, {0x75, 0x06}),
                    set_of({Unusual::other_lengths})},
        VerdictCase{"PlusRepeatedVarDataLength", with(plus, 70, {0x79, 0x00}),
                    set_of({Unusual::other_lengths})},
        VerdictCase{"Ti83ProgramLength", with(ti83, 70, {0x71, 0x06}),
                    set_of({Unusual::other_lengths})},
        VerdictCase{"PlusProgramLength", with(plus, 72, {0x72, 0x06}),
                    set_of({Unusual::other_lengths})},
        VerdictCase{"PlusBodyPrefix", with(plus, 78, text("N")), set_of({Unusual::other_body})},
        VerdictCase{"Ti83DamagedLevelByte", with_stale_checksum(ti83, 900, {0x00}),
                    set_of({Unusual::wrong_checksum})},
        VerdictCase{"PlusChecksumHighByte", with_stale_checksum(plus, 1730, {0x00}),
                    set_of({Unusual::wrong_checksum})},
        VerdictCase{"Ti83NoChecksum", cut(ti83, 1722), set_of({Unusual::no_checksum})},
        VerdictCase{"PlusHalfAChecksum", cut(plus, 1730), set_of({Unusual::no_checksum})},
        VerdictCase{"ForeignNameAndStaleChecksum", with_stale_checksum(ti83, 60, text("AAAAA")),
                    set_of({Unusual::foreign_name, Unusual::wrong_checksum})},
        // Its checksum lies past where a level's does, and is not judged.
        VerdictCase{"OtherProgram", other_program(),
                    set_of({Unusual::foreign_name, Unusual::other_lengths})},
        // Not read far enough to know more than the name.
        VerdictCase{"CutInsideTheHeader", cut(with(ti83, 60, text("ZTETR")), 70),
                    set_of({Unusual::foreign_name})},
        VerdictCase{"CutInsideTheLevel", cut(with(ti83, 60, text("ZTETR")), 400),
                    set_of({Unusual::foreign_name})},
        VerdictCase{"NotALevelAtAll", text("GIF89a"), 0}),
    [](const testing::TestParamInfo<VerdictCase> &param_info) { return param_info.param.name; });

// Every field as the file stores it, whatever it holds.
TEST(Facts, ReportTheFieldsAsStored) {
  Bytes file = plus;
  // Writes without renewing the checksum, which the later check for a mismatch relies on: the
  // three writes below lower the sum of the data section by 519.
  const auto put = [&file](std::size_t offset, const Bytes &bytes) {
    std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
  };
  // Consecutive, differing byte values show up a field read from the wrong offset or with its
  // bytes swapped: 0x03, 0x04 must come out as 0x0403.
  put(55, {0x03, 0x04, 0x05, 0x06, 0x07});
  put(60, text("LEVEL\x01\x02\x03"));
  put(68, {0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D});
  const vostrane::LevelFacts facts = facts_for(file);
  EXPECT_EQ(facts.kind, LevelKind::ti83_plus);
  EXPECT_TRUE(facts.name_known);
  EXPECT_TRUE(facts.header_known);
  EXPECT_EQ(Bytes(facts.name.begin(), facts.name.end()), text("LEVEL\x01\x02\x03"));
  EXPECT_EQ(facts.type, 0x07);
  EXPECT_EQ(facts.data_section_length, 1674);
  EXPECT_EQ(facts.var_header_length, 0x0403);
  EXPECT_EQ(facts.var_data_length, 0x0605);
  EXPECT_EQ(facts.version, 0x08);
  EXPECT_EQ(facts.flag, 0x09);
  EXPECT_EQ(facts.var_data_length_copy, 0x0B0A);
  EXPECT_EQ(facts.program_length, 0x0D0C);
  EXPECT_TRUE(facts.body_prefix_matches);
  EXPECT_TRUE(facts.checksum_present);
  EXPECT_FALSE(facts.checksum_matches);

  // A file is kept as far as its own data-section length goes, not a level's.
  put(53, {0x01, 0x02});
  const vostrane::LevelFacts other_length = facts_for(file);
  EXPECT_EQ(other_length.data_section_length, 0x0201);
  EXPECT_FALSE(other_length.checksum_present);

  const vostrane::LevelFacts standard = facts_for(ti83);
  EXPECT_EQ(standard.kind, LevelKind::ti83);
  // 17 bytes of variable header and lengths plus the 1650 of the level. The variable data length,
  // 1652, counts the two bytes of the program length as well.
  EXPECT_EQ(standard.data_section_length, 1667);
  EXPECT_EQ(standard.var_header_length, 11);
  EXPECT_EQ(standard.var_data_length, 1652);
  EXPECT_EQ(standard.var_data_length_copy, 1652);
  EXPECT_EQ(standard.program_length, 1650);
  EXPECT_TRUE(standard.checksum_present);
  EXPECT_TRUE(standard.checksum_matches);
}

// An incomplete file tells as much as it holds; one refused before its kind letter, nothing.
TEST(Facts, ReportOnlyWhatTheInputReached) {
  // The name takes offsets 60 to 67, so 68 bytes are the fewest that hold all of it; the cut at 67
  // further down loses its last byte.
  const vostrane::LevelFacts cut_after_name = facts_for(cut(ti83, 68));
  EXPECT_TRUE(cut_after_name.name_known);
  EXPECT_FALSE(cut_after_name.header_known);
  EXPECT_EQ(Bytes(cut_after_name.name.begin(), cut_after_name.name.end()), text("NUROMFA7"));
  EXPECT_FALSE(cut_after_name.checksum_present);

  const vostrane::LevelFacts cut_in_name = facts_for(cut(ti83, 67));
  EXPECT_FALSE(cut_in_name.name_known);
  // A name that was not read in full is unknown, not foreign, so it adds no trait.
  EXPECT_EQ(vostrane::unusual_traits(cut_in_name), 0U);

  const vostrane::LevelFacts picture = facts_for(text("\x89PNG\r\n"));
  EXPECT_FALSE(picture.name_known);
  EXPECT_FALSE(picture.header_known);
}

// A backup's header holds no name where a program's does: its facts say so.
TEST(Facts, GiveABackupItsTypeAndNoName) {
  for (const bool plus_kind : {false, true}) {
    // At offsets 60 to 67, where a program has its name, a backup has the lengths 300 and 40, an
    // address, and the length 1200 that precedes its first part. Those bytes are still reported as
    // reached, but the type makes the displayed name empty.
    const vostrane::LevelFacts backup = facts_for(fixture::backup_file(plus_kind));
    EXPECT_TRUE(backup.name_known);
    EXPECT_EQ(backup.type, vostrane::backup_type);
    EXPECT_EQ(vostrane::display_name(backup.type, backup.name).view(), "");
  }
}

// The traits count for a file that converts, and for no other: a program cut short is cut
// short, whatever its name.
TEST(Traits, CountForALevelAlone) {
  // Asks `traits_of`, which looks at the whole read result, where the verdict cases ask
  // `unusual_traits`, which sees the facts alone. The two differ for a foreign-named program cut
  // at 400 bytes: the facts give a foreign name, this gives 0.
  const auto traits = [](const Bytes &input) {
    vostrane::MemorySource source(input);
    return vostrane::traits_of(fixture::read_from(source));
  };
  // Seven letters replace offsets 60 to 66, so the stored name becomes ZTETRIS7.
  const Bytes tetris = with(ti83, 60, text("ZTETRIS"));
  EXPECT_EQ(traits(tetris), set_of({Unusual::foreign_name}));
  EXPECT_EQ(traits(with_stale_checksum(plus, 900, {0x00})), set_of({Unusual::wrong_checksum}));
  EXPECT_EQ(traits(ti83), 0U);
  for (const Bytes &file : {ti83, cut(ti83, 400), fixture::backup_file(false), text("GIF89a")}) {
    vostrane::MemorySource source(file);
    EXPECT_EQ(vostrane::levels_held(fixture::read_from(source)), file == ti83 ? 1U : 0U);
  }
  EXPECT_EQ(traits(cut(tetris, 400)), 0U);
  EXPECT_EQ(traits(fixture::backup_file(false)), 0U);
  EXPECT_EQ(traits(text("GIF89a")), 0U);
}

// A group as the reader kept it.
const vostrane::LevelRead &read_group(const Bytes &file) {
  vostrane::MemorySource source(file);
  return fixture::read_from(source);
}

// The section of a level file of `kind` named `name` (eight bytes, as stored).
Bytes section(bool plus_kind, const Bytes &name, const Bytes &data = fixture::level_pattern(5, 1)) {
  // The fixture always writes NUROM before the three-byte suffix, so the copy below puts the full
  // name over it. That leaves the file's checksum stale, which does not matter: the checksum is
  // dropped with the 55-byte header, and the group file gets one of its own. `name` must be
  // exactly eight bytes.
  const fixture::Level named{{name[5], name[6], name[7]}, data};
  Bytes file = plus_kind ? fixture::ti83_plus_file(named) : fixture::ti83_file(named);
  std::copy(name.begin(), name.end(), file.begin() + 60);
  return fixture::data_section(file);
}

// A group file described by its entries, with what should be found in it. `traits` has one element
// for each whole level, so its size must equal `whole_levels`.
struct GroupCase {
  std::string name;
  bool plus_kind;
  std::vector<Bytes> entries;
  std::size_t cut_at; // 0: whole
  std::size_t whole_levels;
  // The traits of each entry that is a whole level, in order.
  std::vector<UnusualSet> traits;
};

void PrintTo(const GroupCase &group_case, std::ostream *os) {
  *os << group_case.name;
}

class Group : public testing::TestWithParam<GroupCase> {};

// Counts the levels in two ways, from the kept bytes and from the read result, then walks the
// entries to judge each level by itself.
TEST_P(Group, CountsItsWholeLevelsAndJudgesEachAsALevel) {
  const GroupCase &c = GetParam();
  Bytes file = fixture::calculator_file(c.plus_kind, c.entries);
  // The file is cut only once complete, so its header still states the full data-section length
  // and the last entry is one that breaks off.
  if (c.cut_at != 0) {
    file = cut(file, c.cut_at);
  }
  const vostrane::LevelRead &read = read_group(file);
  // Stops the test here if the input was not taken for a group, since the counts and the walk
  // below are about group entries.
  ASSERT_TRUE(read.verdict.group);
  EXPECT_EQ(vostrane::whole_levels(read.kept()), c.whole_levels);
  EXPECT_EQ(vostrane::levels_held(read), c.whole_levels);
  std::vector<UnusualSet> traits;
  vostrane::Variables variables(read.kept());
  // The walk has to call `next` before it looks at the current entry. Entries with another
  // outcome, such as an AppVar or a level that breaks off, are passed over, so they take no place
  // in the list compared below.
  while (variables.next()) {
    if (variables.current_outcome() == vostrane::Outcome::level) {
      traits.push_back(vostrane::entry_traits(read.kept(), variables.current()));
    }
  }
  EXPECT_EQ(traits, c.traits);
}

const Bytes other_entry = fixture::variable(false, 0x15, "OTHER", Bytes(300, 0x42)); // an AppVar
const Bytes plus_other_entry = fixture::variable(true, 0x15, "OTHER", Bytes(300, 0x42));

// Overwrites the start of a program's body in a TI-83 Plus entry. The body is at offset 74 of a
// whole file and an entry starts at 55, hence 19. In a TI-83 entry the level starts at 17, so the
// same write would land in level data. The entry is taken by value, so the caller's copy is
// unchanged.
Bytes with_body(Bytes entry, std::string_view body) {
  std::copy(body.begin(), body.end(), entry.begin() + (74 - 55));
  return entry;
}

// The cut case ends 900 bytes into its third entry: 55 + 2 * 1667 + 900 = 4289. Two levels are
// therefore whole, and the third adds neither to the count nor to the traits.
INSTANTIATE_TEST_SUITE_P(
    Groups, Group,
    testing::Values(GroupCase{"OfLevels",
                              false,
                              {section(false, text("NUROMAAA")), section(false, text("NUROMBBB"))},
                              0,
                              2,
                              {0, 0}},
                    // A group with another file still holds its levels, and each is counted.
                    GroupCase{"WithAnotherFile",
                              true,
                              {section(true, text("NUROMAAA")), plus_other_entry,
                               section(true, fixture::concat({text("ZTETRIS"), {0x00}}))},
                              0,
                              2,
                              {0, set_of({Unusual::foreign_name})}},
                    GroupCase{"OfOtherFilesAlone", false, {other_entry, other_entry}, 0, 0, {}},
                    // An entry's name and body are its own, and judged as a level file's are.
                    GroupCase{"WithAForeignBody",
                              true,
                              {with_body(section(true, text("NUROMAAA")), "NUROX"),
                               section(true, text("NUROMBBB"))},
                              0,
                              2,
                              {set_of({Unusual::other_body}), 0}},
                    GroupCase{"CutInItsThirdLevel",
                              false,
                              {section(false, text("NUROMAAA")), section(false, text("PROGRAMB")),
                               section(false, text("NUROMCCC"))},
                              55 + 2 * 1667 + 900,
                              2,
                              {0, set_of({Unusual::foreign_name})}}),
    [](const testing::TestParamInfo<GroupCase> &param_info) { return param_info.param.name; });

// The name the calculator lists for a converted level is the one the conversion gave it, in
// the calculator's spelling, whatever the input was named.
TEST(ListedName, IsTheConvertedLevelsName) {
  struct NameCase {
    Bytes name;
    std::string_view listed;
  };
  // The last three stored bytes are kept and the first five become NUROM: ABCDEF with two zero
  // bytes keeps F and the zeros, which are not listed. Stored byte 0x5B is listed as the Greek
  // letter theta. Its literal is split because a \x escape takes in every hex digit that follows
  // and would swallow the 12.
  const NameCase cases[] = {
      {text("NUROMXYZ"), "NUROMXYZ"},
      {text("ZTETRXYZ"), "NUROMXYZ"},
      {text("ZTETR\x5B"
            "12"),
       "NUROM\u03B812"},
      {fixture::concat({text("ABCDEF"), {0x00, 0x00}}), "NUROMF"},
  };
  for (const NameCase &c : cases) {
    // Runs each name through both directions of conversion, since the listed name must not depend
    // on the kind of the input.
    for (const bool plus_kind : {false, true}) {
      const fixture::Level named{{c.name[5], c.name[6], c.name[7]}, fixture::level_pattern(3, 2)};
      Bytes file = plus_kind ? fixture::ti83_plus_file(named) : fixture::ti83_file(named);
      // Replaces the fixture's NUROM with the case's own first five bytes. The checksum is left
      // stale, and the file still has to convert.
      std::copy(c.name.begin(), c.name.end(), file.begin() + 60);
      vostrane::MemorySource source(file);
      const vostrane::LevelRead &read = fixture::read_from(source);
      vostrane::ConvertedFile converted;
      vostrane::convert_found(read, converted);
      EXPECT_EQ(vostrane::listed_name(converted).view(), c.listed) << c.listed;
    }
  }
}

} // namespace
