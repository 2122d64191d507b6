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

HANDLE handle_of(detail::SystemFile file) {
  return reinterpret_cast<HANDLE>(file);
}

} // namespace

// The console control handler removes the temporary file while it exists; it and the main
// thread take `live_lock` to look at or change its name.
namespace detail {

SystemFile create_temporary(std::string &name) {
  const std::string pattern = name;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    char suffix[7];
    std::snprintf(suffix, sizeof suffix, "%06lX",
                  (GetCurrentProcessId() * 2654435761UL + GetTickCount() + attempt * 40503UL) &
                      0xFFFFFFUL);
    name = pattern.substr(0, pattern.size() - 6) + suffix;
    const LiveLock lock;
    const HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      live_temporary = name.c_str();
      return reinterpret_cast<SystemFile>(file);
    }
    if (GetLastError() != ERROR_FILE_EXISTS) {
      return no_file;
    }
  }
  return no_file;
}

bool write_and_close(SystemFile file, std::span<const std::uint8_t> bytes) {
  const bool written = write_all(handle_of(file), bytes);
  const bool closed = CloseHandle(handle_of(file)) != 0;
  return written && closed;
}

void close_file(SystemFile file) {
  CloseHandle(handle_of(file));
}

// Waits a little for a program that holds the old file.
bool replace_with_temporary(const std::string &name, const std::string &target) {
  for (int attempt = 1;; ++attempt) {
    {
      const LiveLock lock;
      if (live_temporary == nullptr) {
        return false; // removed by the control handler
      }
      if (MoveFileExA(name.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        live_temporary = nullptr;
        return true;
      }
    }
    if (attempt == replace_attempts || !held_by_another_program(GetLastError())) {
      return false;
    }
    Sleep(replace_pause_ms);
  }
}

void remove_temporary(const std::string &name) {
  const LiveLock lock;
  DeleteFileA(name.c_str());
  live_temporary = nullptr;
}

} // namespace detail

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
  detail::TemporaryFile temporary;
  if (!temporary.make(name, detail::path_separators) || !temporary.write_and_close(bytes)) {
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
