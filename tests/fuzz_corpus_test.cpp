// Every input of the fuzzer's corpus, findings included, through the fuzzer's checks.
#include "conversion_check.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Lists the corpus first, then checks its files one by one in a single temporary directory.
TEST(FuzzCorpus, EveryInputKeepsTheInvariants) {
  std::vector<fs::path> inputs;
  for (const auto &entry : fs::directory_iterator(VOSTRANE_FUZZ_CORPUS)) {
    inputs.push_back(entry.path());
  }
  // An empty corpus would otherwise pass with nothing checked.
  ASSERT_FALSE(inputs.empty());

  // mkdtemp replaces the X's in place, so scratch then names the new directory.
  std::string scratch = (fs::temp_directory_path() / "vostrane-corpus-XXXXXX").string();
  ASSERT_NE(mkdtemp(scratch.data()), nullptr);
  for (const fs::path &path : inputs) {
    // A failed EXPECT lets the loop go on to the remaining inputs and the removal below.
    EXPECT_EQ(fuzzcheck::check_conversion(scratch, test_files::read_file(path)), "")
        << path.filename();
  }
  fs::remove_all(scratch);
}

} // namespace
