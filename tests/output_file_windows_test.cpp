// Replacing the output on Windows while another program holds the old file open, as a virus
// scanner or the link software may for a moment; an output that is the program's own stream;
// and Ctrl+C while the new file waits beside it.
#include "output_file.h"
#include "output_file_internal.h"
#include "output_file_windows.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::vector<std::uint8_t> old_content = {'o', 'l', 'd', '\r', '\n'};
const std::vector<std::uint8_t> new_content(1731, 0x5A);

class HeldOutput : public testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vostrane-held-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(dir_);
    output_ = (dir_ / "b.8xp").string();
    test_files::write_file(output_, old_content);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Opens the output as a program that reads it and lets nobody delete or replace it.
  HANDLE hold() const {
    return CreateFileA(output_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  // Every name in the directory.
  std::vector<std::string> names() const {
    std::vector<std::string> all;
    for (const auto &entry : fs::directory_iterator(dir_)) {
      all.push_back(entry.path().filename().string());
    }
    return all;
  }

  fs::path dir_;
  std::string output_;
};

DWORD WINAPI release_later(void *file) {
  Sleep(300);
  CloseHandle(static_cast<HANDLE>(file));
  return 0;
}

TEST_F(HeldOutput, IsReplacedOnceTheOtherProgramLetsGo) {
  const HANDLE held = hold();
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const HANDLE releaser = CreateThread(nullptr, 0, release_later, held, 0, nullptr);
  ASSERT_NE(releaser, nullptr);

  EXPECT_TRUE(vostrane::write_output_file(output_.c_str(), new_content));
  WaitForSingleObject(releaser, INFINITE);
  CloseHandle(releaser);

  EXPECT_EQ(test_files::read_file(output_), new_content);
  EXPECT_EQ(names(), std::vector<std::string>{"b.8xp"});
}

TEST_F(HeldOutput, IsLeftAsItWasWhenTheOtherProgramHoldsOn) {
  const HANDLE held = hold();
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const DWORD start = GetTickCount();

  EXPECT_FALSE(vostrane::write_output_file(output_.c_str(), new_content));
  const DWORD waited = GetTickCount() - start;
  CloseHandle(held);

  // It waited, but not for long.
  EXPECT_GE(waited, 1000U);
  EXPECT_LE(waited, 10000U);
  EXPECT_EQ(test_files::read_file(output_), old_content);
  EXPECT_EQ(names(), std::vector<std::string>{"b.8xp"});
}

// An output that is the program's own standard output or standard error, opened by the shell
// (`> b.8xp`, `2>> b.8xp`): the level goes into that stream where it stands, after what it held,
// and the file is neither replaced nor waited for.
struct OwnStream {
  const char *name;
  DWORD stream;
  bool appended; // opened as `>>` does, rather than emptied as `>` does
};

void PrintTo(const OwnStream &row, std::ostream *os) {
  *os << row.name;
}

class OutputIsOwnStream : public HeldOutput, public testing::WithParamInterface<OwnStream> {};

TEST_P(OutputIsOwnStream, IsWrittenThroughTheStream) {
  const OwnStream &row = GetParam();
  const HANDLE file =
      CreateFileA(output_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  row.appended ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  SetFilePointer(file, 0, nullptr, FILE_END);
  const HANDLE previous = GetStdHandle(row.stream);
  SetStdHandle(row.stream, file);
  const bool written = vostrane::write_output_file(output_.c_str(), new_content);
  SetStdHandle(row.stream, previous);
  CloseHandle(file);

  EXPECT_TRUE(written);
  std::vector<std::uint8_t> expected = row.appended ? old_content : std::vector<std::uint8_t>{};
  expected.insert(expected.end(), new_content.begin(), new_content.end());
  EXPECT_EQ(test_files::read_file(output_), expected);
  EXPECT_EQ(names(), std::vector<std::string>{"b.8xp"});
}

INSTANTIATE_TEST_SUITE_P(Streams, OutputIsOwnStream,
                         testing::Values(OwnStream{"OutputAppended", STD_OUTPUT_HANDLE, true},
                                         OwnStream{"OutputEmptied", STD_OUTPUT_HANDLE, false},
                                         OwnStream{"ErrorAppended", STD_ERROR_HANDLE, true}),
                         [](const testing::TestParamInfo<OwnStream> &param_info) {
                           return param_info.param.name;
                         });

// Which failures of the replace are waited out. Windows reports a file held as above as a
// sharing violation or as access denied, depending on the version and the file system; Wine
// reports access denied only, so each error is given to the decision directly.
struct ReplaceError {
  const char *name;
  DWORD error;
  bool tried_again;
};

void PrintTo(const ReplaceError &row, std::ostream *os) {
  *os << row.name;
}

class FailedReplace : public testing::TestWithParam<ReplaceError> {};

TEST_P(FailedReplace, IsTriedAgainOnlyWhileAnotherProgramHoldsTheFile) {
  EXPECT_EQ(vostrane::detail::held_by_another_program(GetParam().error), GetParam().tried_again);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, FailedReplace,
    testing::Values(ReplaceError{"SharingViolation", ERROR_SHARING_VIOLATION, true},
                    ReplaceError{"AccessDenied", ERROR_ACCESS_DENIED, true},
                    ReplaceError{"LockViolation", ERROR_LOCK_VIOLATION, true},
                    ReplaceError{"PathNotFound", ERROR_PATH_NOT_FOUND, false},
                    ReplaceError{"DiskFull", ERROR_DISK_FULL, false},
                    ReplaceError{"WriteProtect", ERROR_WRITE_PROTECT, false}),
    [](const testing::TestParamInfo<ReplaceError> &param_info) { return param_info.param.name; });

struct FileInformationPair {
  const char *name;
  DWORD second_volume;
  DWORD second_index_high;
  DWORD second_index_low;
  bool same;
};

void PrintTo(const FileInformationPair &row, std::ostream *os) {
  *os << row.name;
}

class SameFileInformation : public testing::TestWithParam<FileInformationPair> {};

// Compared with a file of volume 0x1234ABCD, index 7:9.
TEST_P(SameFileInformation, NeedsTheVolumeAndTheWholeIndexToAgree) {
  BY_HANDLE_FILE_INFORMATION a{};
  a.dwVolumeSerialNumber = 0x1234ABCD;
  a.nFileIndexHigh = 7;
  a.nFileIndexLow = 9;
  BY_HANDLE_FILE_INFORMATION b{};
  b.dwVolumeSerialNumber = GetParam().second_volume;
  b.nFileIndexHigh = GetParam().second_index_high;
  b.nFileIndexLow = GetParam().second_index_low;
  EXPECT_EQ(vostrane::detail::identity_of(a) == vostrane::detail::identity_of(b), GetParam().same);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SameFileInformation,
    testing::Values(FileInformationPair{"OneFile", 0x1234ABCD, 7, 9, true},
                    // Two volumes (a memory stick and the disk) number their files alike.
                    FileInformationPair{"SameIndexOnTwoVolumes", 0x1234ABCE, 7, 9, false},
                    FileInformationPair{"OtherHighIndex", 0x1234ABCD, 8, 9, false},
                    FileInformationPair{"OtherLowIndex", 0x1234ABCD, 7, 10, false}),
    [](const testing::TestParamInfo<FileInformationPair> &param_info) {
      return param_info.param.name;
    });

// A drive-relative name: the temporary file goes into that drive's current directory, after
// the colon, not into a name that holds one.
TEST(TemporaryName, EndsTheDirectoryPartAtADrivesColon) {
  EXPECT_EQ(vostrane::detail::temporary_pattern("Z:x.8xp", vostrane::detail::path_separators),
            "Z:.x.8xp.XXXXXX");
  EXPECT_EQ(vostrane::detail::temporary_pattern("C:\\lv\\b.8xp", vostrane::detail::path_separators),
            "C:\\lv\\.b.8xp.XXXXXX");
  EXPECT_EQ(vostrane::detail::temporary_pattern("d/b.8xp", vostrane::detail::path_separators),
            "d/.b.8xp.XXXXXX");
}

// ---- Ctrl+C while the temporary file exists ----

// Runs this test program again, in `dir`, with `arguments`; `flags` as for CreateProcess.
PROCESS_INFORMATION run_self(const std::string &arguments, DWORD flags, const fs::path &dir) {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string command = std::string("\"") + self + "\" " + arguments;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, flags, nullptr,
                      dir.string().c_str(), &startup, &process)) {
    process.hProcess = nullptr;
  }
  return process;
}

// With "--hold OUTPUT": replaces OUTPUT, holding just before the replace, once the temporary
// file is complete, until a Ctrl+C ends the process. A file OUTPUT.ready beside the output's
// folder says it is held.
std::string ready_marker;

int hold_before_replace(const char *output) {
  ready_marker = fs::path(output).parent_path().string() + ".ready";
  vostrane::detail::set_before_replace_hook([] {
    CloseHandle(CreateFileA(ready_marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    Sleep(20000);
  });
  return vostrane::write_output_file(output, new_content) ? 0 : 1;
}

// With "--interrupt PID": presses Ctrl+C in the console of process PID.
int interrupt(DWORD process) {
  FreeConsole();
  if (!AttachConsole(process)) {
    return 1;
  }
  SetConsoleCtrlHandler(nullptr, TRUE); // not this process
  return GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) ? 0 : 1;
}

TEST_F(HeldOutput, CtrlCRemovesTheTemporaryFile) {
  // (Started elsewhere: a console and its process keep their folder busy a while.)
  const fs::path elsewhere = dir_.parent_path();
  const fs::path ready = dir_.string() + ".ready";
  const PROCESS_INFORMATION held =
      run_self("--hold \"" + output_ + "\"", CREATE_NEW_CONSOLE, elsewhere);
  ASSERT_NE(held.hProcess, nullptr);
  for (int i = 0; i < 200 && !fs::exists(ready); ++i) {
    Sleep(50);
  }
  ASSERT_TRUE(fs::exists(ready));
  fs::remove(ready);
  // The output and, beside it, the whole new file under a telling name.
  const std::vector<std::string> while_held = names();
  ASSERT_EQ(while_held.size(), 2U);
  EXPECT_EQ(while_held[0].rfind(".b.8xp.", 0), 0U);

  const PROCESS_INFORMATION presser =
      run_self("--interrupt " + std::to_string(held.dwProcessId), 0, elsewhere);
  ASSERT_NE(presser.hProcess, nullptr);
  EXPECT_EQ(WaitForSingleObject(presser.hProcess, 10000), WAIT_OBJECT_0);
  DWORD pressed = 1;
  GetExitCodeProcess(presser.hProcess, &pressed);
  EXPECT_EQ(pressed, 0U);
  EXPECT_EQ(WaitForSingleObject(held.hProcess, 10000), WAIT_OBJECT_0);
  for (const HANDLE handle : {presser.hThread, presser.hProcess, held.hThread, held.hProcess}) {
    CloseHandle(handle);
  }

  EXPECT_EQ(test_files::read_file(output_), old_content);
  EXPECT_EQ(names(), std::vector<std::string>{"b.8xp"});
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 3 && std::string(argv[1]) == "--hold") {
    return hold_before_replace(argv[2]);
  }
  if (argc == 3 && std::string(argv[1]) == "--interrupt") {
    return interrupt(static_cast<DWORD>(std::stoul(argv[2])));
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
