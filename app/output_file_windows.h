// The Windows implementation's decisions that tests give made-up input: which file a
// description names, and which errors mean another program holds the old file for a moment.
#pragma once

#include "output_file_internal.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace vostrane::detail {

/// The file the system described: its file index on its volume.
inline FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION &info) {
  return {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32U) | info.nFileIndexLow};
}

/// Whether a failed replace is worth trying again: another program (a virus scanner, the link
/// software) holds the old file for a moment.
inline bool held_by_another_program(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
         error == ERROR_LOCK_VIOLATION;
}

} // namespace vostrane::detail
