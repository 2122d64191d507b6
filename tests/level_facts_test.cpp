#include "level_facts.h"
#include "level_fixture.h"
#include "read_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using fixture::Bytes;
using fixture::concat;
using fixture::cut;
using fixture::text;
using vostrane::LevelKind;
using vostrane::Unusual;
using vostrane::UnusualSet;

const fixture::Level level{{'F', 'A', '7'}, fixture::level_pattern(11, 4)};
const Bytes ti83 = fixture::ti83_file(level);
const Bytes plus = fixture::ti83_plus_file(level);

// `file` with `bytes` written at `offset`, and its checksum made to match again: the one field
// changed, and nothing else unusual about it.
Bytes with(const Bytes &file, std::size_t offset, const Bytes &bytes) {
  Bytes changed = file;
  std::copy(bytes.begin(), bytes.end(), changed.begin() + static_cast<std::ptrdiff_t>(offset));
  changed.resize(changed.size() - 2);
  fixture::append_checksum(changed);
  return changed;
}

// The same, with the checksum left as it was.
Bytes with_stale_checksum(const Bytes &file, std::size_t offset, const Bytes &bytes) {
  Bytes changed = file;
  std::copy(bytes.begin(), bytes.end(), changed.begin() + static_cast<std::ptrdiff_t>(offset));
  return changed;
}

UnusualSet set_of(std::initializer_list<Unusual> traits) {
  UnusualSet set = 0;
  for (const Unusual trait : traits) {
    set |= static_cast<unsigned>(trait);
  }
  return set;
}

vostrane::LevelFacts facts_for(const Bytes &input) {
  vostrane::MemorySource source(input);
  return vostrane::facts_of(fixture::read_from(source));
}

struct VerdictCase {
  std::string name;
  Bytes input;
  UnusualSet expected;
};

void PrintTo(const VerdictCase &verdict_case, std::ostream *os) {
  *os << verdict_case.name;
}

class Verdict : public testing::TestWithParam<VerdictCase> {};

TEST_P(Verdict, NamesEveryWayTheFileDiffersFromALevel) {
  EXPECT_EQ(vostrane::unusual_traits(facts_for(GetParam().input)), GetParam().expected);
}

// A TI-83 program that is not a level: its own name, lengths and checksum (at its own end).
Bytes other_program() {
  Bytes file = text("**TI83**");
  fixture::append(file, {0x1A, 0x0A, 0x00});
  fixture::append(file, "Single file dated Tue Dec 22 2026    ");
  file.resize(53, ' ');
  const std::size_t body = 2921;
  const std::size_t data_section = 2 + 2 + 1 + 8 + 2 + 2 + body;
  fixture::append(file, {static_cast<std::uint8_t>(data_section & 0xFF),
                         static_cast<std::uint8_t>(data_section >> 8)});
  fixture::append(file, {0x0B, 0x00, static_cast<std::uint8_t>((body + 2) & 0xFF),
                         static_cast<std::uint8_t>((body + 2) >> 8), 0x05});
  fixture::append(file, "ZTETRIS");
  fixture::append(file,
                  {0x00, static_cast<std::uint8_t>((body + 2) & 0xFF),
                   static_cast<std::uint8_t>((body + 2) >> 8),
                   static_cast<std::uint8_t>(body & 0xFF), static_cast<std::uint8_t>(body >> 8)});
  fixture::append_range(file, fixture::level_pattern(3, 77));
  fixture::append_range(file, Bytes(body - fixture::level_size, 0x3F));
  fixture::append_checksum(file);
  return file;
}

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
  const auto put = [&file](std::size_t offset, const Bytes &bytes) {
    std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
  };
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
  const vostrane::LevelFacts cut_after_name = facts_for(cut(ti83, 68));
  EXPECT_TRUE(cut_after_name.name_known);
  EXPECT_FALSE(cut_after_name.header_known);
  EXPECT_EQ(Bytes(cut_after_name.name.begin(), cut_after_name.name.end()), text("NUROMFA7"));
  EXPECT_FALSE(cut_after_name.checksum_present);

  const vostrane::LevelFacts cut_in_name = facts_for(cut(ti83, 67));
  EXPECT_FALSE(cut_in_name.name_known);
  EXPECT_EQ(vostrane::unusual_traits(cut_in_name), 0U);

  const vostrane::LevelFacts picture = facts_for(text("\x89PNG\r\n"));
  EXPECT_FALSE(picture.name_known);
  EXPECT_FALSE(picture.header_known);
}

} // namespace
