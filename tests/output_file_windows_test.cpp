// Replacing the output on Windows while another program holds the old file open, as a virus
// scanner or the link software may for a moment.
#include "output_file.h"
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

} // namespace
