// The POSIX implementation's one decision that tests give made-up input: which file a
// description names. (Two file systems that number their files alike, as two fresh tmpfs
// mounts do, are seldom both at hand where tests run.)
#pragma once

#include "output_file_internal.h"

#include <sys/stat.h>

namespace vostrane::detail {

/// The file the system described: its inode number on its device.
inline FileIdentity identity_of(const struct stat &st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

} // namespace vostrane::detail
