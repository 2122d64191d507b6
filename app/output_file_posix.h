// The POSIX implementation's one decision that tests give made-up input: whether two
// descriptions name one file. (Two file systems that number their files alike, as two fresh
// tmpfs mounts do, are seldom both at hand where tests run.)
#pragma once

#include <sys/stat.h>

namespace vostrane::detail {

/// Whether two files the system described are one: the same inode number on the same device.
inline bool same_inode(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace vostrane::detail
