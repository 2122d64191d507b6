// Replacing the output on Windows: a new file beside the target, MoveFileEx over it.
#include "output_file_windows.h"
#include "output_file.h"

#include <cstdio>
#include <string>

namespace vostrane {
namespace {

// The temporary file that exists now, for the console control handler, which runs on a thread
// of its own: it and the main thread take `live_lock` to look at or change the name.
CRITICAL_SECTION live_lock;
const char *live_temporary = nullptr;

BOOL WINAPI remove_temporary(DWORD /*event*/) {
  EnterCriticalSection(&live_lock);
  if (live_temporary != nullptr) {
    DeleteFileA(live_temporary);
    live_temporary = nullptr;
  }
  // Held for good: the process is about to end, and no rename may follow the removal.
  return FALSE;
}

// Ctrl+C, Ctrl+Break and closing the console window remove the temporary file, while the
// handler is installed; the default handler then ends the process.
class CleanupHandler {
public:
  CleanupHandler() {
    static const bool initialized = (InitializeCriticalSection(&live_lock), true);
    (void)initialized;
    SetConsoleCtrlHandler(remove_temporary, TRUE);
  }
  ~CleanupHandler() { SetConsoleCtrlHandler(remove_temporary, FALSE); }
  CleanupHandler(const CleanupHandler &) = delete;
  CleanupHandler &operator=(const CleanupHandler &) = delete;
};

class LiveLock {
public:
  LiveLock() { EnterCriticalSection(&live_lock); }
  ~LiveLock() { LeaveCriticalSection(&live_lock); }
  LiveLock(const LiveLock &) = delete;
  LiveLock &operator=(const LiveLock &) = delete;
};

bool write_all(HANDLE file, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x40000000U ? 0x40000000U : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) {
      return false;
    }
    bytes = bytes.subspan(written);
  }
  return true;
}

// Another program (a virus scanner, the link software) may hold the old file open for a
// moment; the replace is tried again for up to about two seconds, as LLVM's tools do.
constexpr int replace_attempts = 40;
constexpr DWORD replace_pause_ms = 50;

// A new file beside the output that becomes the output in one step, or disappears.
class TemporaryFile {
public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile &) = delete;
  TemporaryFile &operator=(const TemporaryFile &) = delete;
  ~TemporaryFile() { discard(); }

  // Makes ".NAME.XXXXXX" in the directory of `target`, the X's a number not yet taken.
  bool make(const char *target) {
    const std::string pattern = detail::temporary_pattern(target, detail::path_separators);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
      char suffix[7];
      std::snprintf(suffix, sizeof suffix, "%06lX",
                    (GetCurrentProcessId() * 2654435761UL + GetTickCount() + attempt * 40503UL) &
                        0xFFFFFFUL);
      std::string name = pattern.substr(0, pattern.size() - 6) + suffix;
      const LiveLock lock;
      file_ = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file_ != INVALID_HANDLE_VALUE) {
        name_ = std::move(name);
        live_temporary = name_.c_str();
        return true;
      }
      if (GetLastError() != ERROR_FILE_EXISTS) {
        return false;
      }
    }
    return false;
  }

  // Writes every byte and closes the file.
  bool write_and_close(std::span<const std::uint8_t> bytes) {
    const bool written = write_all(file_, bytes);
    const bool closed = CloseHandle(file_) != 0;
    file_ = INVALID_HANDLE_VALUE;
    return written && closed;
  }

  // Moves the file over `target`, waiting a little for a program that holds the old one.
  bool commit(const char *target) {
    for (int attempt = 1;; ++attempt) {
      {
        const LiveLock lock;
        if (live_temporary == nullptr) {
          return false; // removed by the control handler
        }
        if (MoveFileExA(name_.c_str(), target, MOVEFILE_REPLACE_EXISTING)) {
          live_temporary = nullptr;
          name_.clear();
          return true;
        }
      }
      if (attempt == replace_attempts || !detail::held_by_another_program(GetLastError())) {
        return false;
      }
      Sleep(replace_pause_ms);
    }
  }

  // Removes the file, if it is still there.
  void discard() {
    if (file_ != INVALID_HANDLE_VALUE) {
      CloseHandle(file_);
      file_ = INVALID_HANDLE_VALUE;
    }
    if (!name_.empty()) {
      const LiveLock lock;
      DeleteFileA(name_.c_str());
      live_temporary = nullptr;
      name_.clear();
    }
  }

private:
  std::string name_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

// Writes into an existing device (NUL, CON, COM1, ...), which is not replaced.
bool write_in_place(const char *name, std::span<const std::uint8_t> bytes) {
  const HANDLE file = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  const bool written = write_all(file, bytes);
  return (CloseHandle(file) != 0) && written;
}

// Opens an existing file or device only to look at it.
HANDLE open_to_look(const char *name) {
  return CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

} // namespace

bool write_output_file(const char *name, std::span<const std::uint8_t> bytes) {
  const DWORD attributes = GetFileAttributesA(name);
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return false;
  }
  if (exists && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return false;
  }
  const HANDLE probe = open_to_look(name);
  if (probe != INVALID_HANDLE_VALUE) {
    const DWORD type = GetFileType(probe);
    CloseHandle(probe);
    if (type != FILE_TYPE_DISK) {
      return write_in_place(name, bytes);
    }
  }

  const CleanupHandler handler;
  TemporaryFile temporary;
  if (!temporary.make(name) || !temporary.write_and_close(bytes)) {
    return false;
  }
  detail::run_before_replace_hook();
  return temporary.commit(name);
}

bool same_file(const char *first, const char *second) {
  BY_HANDLE_FILE_INFORMATION info[2]{};
  const char *names[2] = {first, second};
  for (int i = 0; i < 2; ++i) {
    const HANDLE file = open_to_look(names[i]);
    if (file == INVALID_HANDLE_VALUE) {
      return false;
    }
    const BOOL known = GetFileInformationByHandle(file, &info[i]);
    CloseHandle(file);
    if (!known) {
      return false;
    }
  }
  return detail::same_file_information(info[0], info[1]);
}

} // namespace vostrane
