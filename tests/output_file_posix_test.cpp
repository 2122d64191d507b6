// Whether two names lead to one file, decided from what the system says of each: the device
// and the inode number must both agree.
#include "output_file_posix.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct StatPair {
  std::string name;
  dev_t first_device;
  ino_t first_inode;
  dev_t second_device;
  ino_t second_inode;
  bool same;
};

void PrintTo(const StatPair &pair, std::ostream *os) {
  *os << pair.name;
}

class SameInode : public testing::TestWithParam<StatPair> {};

TEST_P(SameInode, NeedsTheDeviceAndTheInodeToAgree) {
  struct stat a {};
  struct stat b {};
  a.st_dev = GetParam().first_device;
  a.st_ino = GetParam().first_inode;
  b.st_dev = GetParam().second_device;
  b.st_ino = GetParam().second_inode;
  using vostrane::detail::identity_of;
  EXPECT_EQ(identity_of(a) == identity_of(b), GetParam().same);
  EXPECT_EQ(identity_of(b) == identity_of(a), GetParam().same);
}

INSTANTIATE_TEST_SUITE_P(Stats, SameInode,
                         testing::Values(StatPair{"OneFile", 41, 2, 41, 2, true},
                                         // Two fresh tmpfs mounts number their first files alike.
                                         StatPair{"SameInodeOnTwoFileSystems", 41, 2, 42, 2, false},
                                         StatPair{"TwoFilesOnOneFileSystem", 41, 2, 41, 3, false},
                                         StatPair{"NothingAlike", 41, 2, 42, 3, false}),
                         [](const testing::TestParamInfo<StatPair> &param_info) {
                           return param_info.param.name;
                         });

} // namespace
