// The Windows implementation's decisions that tests give made-up input: whether two
// descriptions name one file, which errors mean another program holds the old file for a
// moment, and which characters end a directory part.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string_view>

namespace vostrane::detail {

/// What ends the directory part of a name: either slash, and the colon of a drive ("Z:x.8xp"
/// is x.8xp in drive Z's current directory).
inline constexpr std::string_view path_separators = "/\\:";

/// Whether two files the system described are one: the same file index on the same volume.
inline bool same_file_information(const BY_HANDLE_FILE_INFORMATION &a,
                                  const BY_HANDLE_FILE_INFORMATION &b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

/// Whether a failed replace is worth trying again: another program (a virus scanner, the link
/// software) holds the old file for a moment.
inline bool held_by_another_program(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
         error == ERROR_LOCK_VIOLATION;
}

} // namespace vostrane::detail
