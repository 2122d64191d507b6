// Every file the conversion tests make, both ways, read back with libtifiles, the TI file
// library of Linux link software: it must parse as the expected calculator's program file and
// hold one protected program named NUROM plus the suffix, of the expected length, with no
// complaint about the checksum.
#include "level_cases.h"
#include "level_fixture.h"
#include "level_reader.h"
#include "read_bytes.h"
#include "test_files.h"

#include <glib.h>
#include <gtest/gtest.h>
// The library's headers are C: they spell the C keyword `restrict`, which C++ compilers know
// as `__restrict`.
#define restrict __restrict
#include <tifiles.h>
#undef restrict

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using fixture::Bytes;

constexpr std::uint8_t protected_program = 0x06;

// What libtifiles says through GLib's log: a warning or worse counts as a complaint.
std::vector<std::string> complaints;

void collect(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer) {
  if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0) {
    complaints.push_back(std::string(domain != nullptr ? domain : "") + ": " + message);
  }
}

class Library : public testing::Environment {
public:
  void SetUp() override {
    g_log_set_default_handler(collect, nullptr);
    tifiles_library_init();
  }
  void TearDown() override { tifiles_library_exit(); }
};
const testing::Environment *const library = testing::AddGlobalTestEnvironment(new Library);

// Converts a whole input file as every front end does: the reader, then the conversion.
Bytes convert(const Bytes &input) {
  vostrane::MemorySource source(input);
  const vostrane::LevelRead read = fixture::read_from(source);
  EXPECT_TRUE(read.ok());
  if (!read.ok()) {
    return {};
  }
  vostrane::ConvertedFile file;
  vostrane::convert_found(read, file);
  return {file.bytes().begin(), file.bytes().end()};
}

// A file of this test in the temporary directory, its name ending in `name`.
fs::path scratch_file(const std::string &name) {
  return fs::temp_directory_path() /
         ("vostrane-tifiles-" + std::to_string(::getpid()) + "-" + name);
}

// Writes `file` under a name with the extension link software expects and reads it back.
void expect_read_back(const Bytes &file, bool plus, const fixture::Level &level,
                      const std::string &name) {
  SCOPED_TRACE(name);
  const fs::path path = scratch_file(name + (plus ? ".8xp" : ".83p"));
  test_files::write_file(path, file);
  complaints.clear();

  EXPECT_EQ(tifiles_file_get_model(path.c_str()), plus ? CALC_TI83P : CALC_TI83);
  FileContent *content = tifiles_content_create_regular(plus ? CALC_TI83P : CALC_TI83);
  ASSERT_NE(content, nullptr);
  const int error = tifiles_file_read_regular(path.c_str(), content);
  EXPECT_EQ(error, 0);
  if (error == 0) {
    EXPECT_EQ(content->model, plus ? CALC_TI83P : CALC_TI83);
    EXPECT_EQ(content->checksum, content->stored_checksum);
    ASSERT_EQ(content->num_entries, 1U);
    const VarEntry *entry = content->entries[0];
    EXPECT_EQ(entry->type, protected_program);
    std::string expected_name = "NUROM";
    expected_name.append(level.name_suffix.begin(), level.name_suffix.end());
    expected_name = expected_name.substr(0, expected_name.find('\0'));
    EXPECT_EQ(std::string(entry->name, strnlen(entry->name, 8)), expected_name);
    // The program length field and the program body.
    EXPECT_EQ(entry->size, plus ? 1657U : 1652U);
    Bytes body = plus ? Bytes{0x77, 0x06, 'N', 'U', 'R', 'O', 'M'} : Bytes{0x72, 0x06};
    body.insert(body.end(), level.data.begin(), level.data.end());
    EXPECT_EQ(Bytes(entry->data, entry->data + entry->size), body);
  }
  tifiles_content_delete_regular(content);
  EXPECT_EQ(complaints, std::vector<std::string>{});
  fs::remove(path);
}

// Whether the name suffix could end a name a calculator gives: a name shorter than eight
// characters is padded with zero bytes, so no other byte follows a zero. libtifiles takes a
// name to its first zero byte and computes a different checksum for any other suffix; such
// levels are converted like any other (the unit tests check their bytes), but not read here.
bool is_calculator_name(const std::array<std::uint8_t, 3> &suffix) {
  for (std::size_t i = 1; i < suffix.size(); ++i) {
    if (suffix[i - 1] == 0 && suffix[i] != 0) {
      return false;
    }
  }
  return true;
}

TEST(Tifiles, ReadsTheConversionsOfStandardLevels) {
  for (const cases::LevelCase &c : cases::standard_levels()) {
    if (!is_calculator_name(c.level.name_suffix)) {
      continue;
    }
    expect_read_back(convert(fixture::ti83_file(c.level)), true, c.level, c.name + "-to-plus");
    expect_read_back(convert(fixture::ti83_plus_file(c.level)), false, c.level,
                     c.name + "-to-ti83");
  }
}

TEST(Tifiles, ReadsTheConversionsOfFilesWithForeignFields) {
  for (const cases::ForeignField &field : cases::foreign_fields()) {
    if (!field.is_level) {
      continue;
    }
    expect_read_back(convert(cases::foreign_input(field)), field.from_ti83, cases::foreign_level,
                     field.name);
  }
}

// A group of levels converted whole, both ways, is a group file link software reads: every
// level in order, each a protected program of a level's length, under one right checksum.
TEST(Tifiles, ReadsTheConversionsOfGroups) {
  std::vector<fixture::Level> levels;
  std::vector<Bytes> ti83_sections;
  std::vector<Bytes> plus_sections;
  for (const char suffix : {'1', '2', '3'}) {
    levels.push_back({{'G', 'R', static_cast<std::uint8_t>(suffix)},
                      fixture::level_pattern(static_cast<unsigned>(suffix), 9)});
    ti83_sections.push_back(fixture::data_section(fixture::ti83_file(levels.back())));
    plus_sections.push_back(fixture::data_section(fixture::ti83_plus_file(levels.back())));
  }
  for (const bool plus : {true, false}) {
    SCOPED_TRACE(plus ? "to the TI-83 Plus" : "to the TI-83");
    const Bytes group =
        convert(fixture::calculator_file(!plus, plus ? ti83_sections : plus_sections));
    const fs::path path = scratch_file(plus ? "group.8xg" : "group.83g");
    test_files::write_file(path, group);
    complaints.clear();
    EXPECT_TRUE(tifiles_file_is_group(path.c_str()));
    FileContent *content = tifiles_content_create_regular(plus ? CALC_TI83P : CALC_TI83);
    ASSERT_NE(content, nullptr);
    ASSERT_EQ(tifiles_file_read_regular(path.c_str(), content), 0);
    EXPECT_EQ(content->checksum, content->stored_checksum);
    ASSERT_EQ(content->num_entries, levels.size());
    for (std::size_t i = 0; i < levels.size(); ++i) {
      const VarEntry *entry = content->entries[i];
      EXPECT_EQ(entry->type, protected_program);
      EXPECT_EQ(std::string(entry->name, strnlen(entry->name, 8)),
                "NUROMGR" + std::string(1, static_cast<char>('1' + i)));
      EXPECT_EQ(entry->size, plus ? 1657U : 1652U);
      EXPECT_TRUE(
          std::equal(levels[i].data.begin(), levels[i].data.end(), entry->data + (plus ? 7 : 2)));
    }
    tifiles_content_delete_regular(content);
    EXPECT_EQ(complaints, std::vector<std::string>{});
    fs::remove(path);
  }
}

// The test's own check: a file with a wrong checksum draws a complaint.
TEST(Tifiles, NoticesAWrongChecksum) {
  const cases::LevelCase c = cases::standard_levels().front();
  Bytes file = fixture::ti83_plus_file(c.level);
  file[file.size() - 1] ^= 0x01;
  const fs::path path = scratch_file("bad.8xp");
  test_files::write_file(path, file);
  complaints.clear();
  FileContent *content = tifiles_content_create_regular(CALC_TI83P);
  const int error = tifiles_file_read_regular(path.c_str(), content);
  EXPECT_TRUE(error != 0 || content->checksum != content->stored_checksum || !complaints.empty());
  tifiles_content_delete_regular(content);
  fs::remove(path);
}

} // namespace

namespace {

// The backup the reader calls "a backup" is one that link software reads as a backup: its three
// parts of the sizes the fixture gave them, and no complaint about its checksum.
TEST(Tifiles, ReadsTheBackupFixtureAsABackup) {
  const fs::path path = scratch_file("backup.83b");
  test_files::write_file(path, fixture::backup_file(false));
  complaints.clear();
  EXPECT_TRUE(tifiles_file_is_backup(path.c_str()));
  BackupContent *content = tifiles_content_create_backup(CALC_TI83);
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(tifiles_file_read_backup(path.c_str(), content), 0);
  EXPECT_EQ(content->type, 0x13);
  EXPECT_EQ(content->data_length1, 1200);
  EXPECT_EQ(content->data_length2, 300);
  EXPECT_EQ(content->data_length3, 40);
  EXPECT_EQ(content->checksum, content->stored_checksum);
  EXPECT_EQ(complaints, std::vector<std::string>{});
  tifiles_content_delete_backup(content);
  fs::remove(path);
}

} // namespace
