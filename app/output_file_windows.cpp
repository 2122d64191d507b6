// The output's primitives on Windows: a file's facts from a handle, a new file beside the
// target, MoveFileEx over it, and the console control handler that removes the temporary file.
#include "output_file_windows.h"
#include "output_file_internal.h"

#include <cstdio>
#include <string>

namespace vostrane::detail {
namespace {

// The temporary file that exists now, for the console control handler, which runs on a thread
// of its own: it and the main thread take `live_lock` to look at or change the name.
CRITICAL_SECTION live_lock;
const char *live_temporary = nullptr;

BOOL WINAPI remove_temporary_and_end(DWORD /*event*/) {
  EnterCriticalSection(&live_lock);
  if (live_temporary != nullptr) {
    DeleteFileA(live_temporary);
    live_temporary = nullptr;
  }
  // Held for good: the process is about to end, and no rename may follow the removal. The
  // default handler ends it.
  return FALSE;
}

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

bool write_all_and_close(HANDLE file, std::span<const std::uint8_t> bytes) {
  const bool written = write_all(file, bytes);
  const bool closed = CloseHandle(file) != 0;
  return written && closed;
}

// Another program (a virus scanner, the link software) may hold the old file open for a
// moment; the replace is tried again for up to about two seconds, as LLVM's tools do.
constexpr int replace_attempts = 40;
constexpr DWORD replace_pause_ms = 50;

// Opens an existing file, directory or device only to look at it, links followed.
HANDLE open_to_look(const char *name) {
  return CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

HANDLE handle_of(SystemFile file) {
  return reinterpret_cast<HANDLE>(file);
}

HANDLE handle_of(StandardStream stream) {
  return GetStdHandle(stream == StandardStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

// The facts a handle gives of the file it has open. A device or a pipe has no identity: two
// pipes may report the same empty one.
FileFacts facts_of(HANDLE file) {
  FileFacts facts;
  facts.kind = FileKind::device;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    return facts;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) {
    facts.kind = FileKind::unreachable;
    return facts;
  }
  facts.identity = identity_of(info);
  facts.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::directory
                                                                       : FileKind::regular;
  facts.writable = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
  return facts;
}

// The name as given, where it is no link: replacing a link would turn it into a file.
std::optional<std::string> unless_a_link(const char *name) {
  const DWORD attributes = GetFileAttributesA(name);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return std::nullopt;
  }
  return std::string(name);
}

} // namespace

// Either slash, and the colon of a drive ("Z:x.8xp" is x.8xp in drive Z's current directory).
const std::string_view path_separators = "/\\:";

void prepare_to_write() {}

// The file at the end of any links: a link's own attributes say nothing of its target.
FileFacts look_at(const char *name) {
  const HANDLE file = open_to_look(name);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    FileFacts facts;
    facts.kind = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                     ? FileKind::missing
                     : FileKind::unreachable;
    return facts;
  }
  const FileFacts facts = facts_of(file);
  CloseHandle(file);
  return facts;
}

std::optional<FileIdentity> identity_at(const char *name) {
  return look_at(name).identity;
}

std::optional<FileIdentity> identity_of(StandardStream stream) {
  const HANDLE file = handle_of(stream);
  if (file == nullptr || file == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  return facts_of(file).identity;
}

bool write_to(StandardStream stream, std::span<const std::uint8_t> bytes) {
  return write_all(handle_of(stream), bytes);
}

// A device: NUL, COM1, ...
bool write_in_place(const char *name, std::span<const std::uint8_t> bytes) {
  const HANDLE file = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return file != INVALID_HANDLE_VALUE && write_all_and_close(file, bytes);
}

// An existing file's final name, as the system resolves every link to it. A new file keeps
// its name, and so does a file whose file system cannot tell its final name; a link that
// leads nowhere, or that such a file system cannot resolve, is refused.
std::optional<std::string> final_target(const char *name, const FileFacts &found) {
  const HANDLE file = found.kind == FileKind::missing ? INVALID_HANDLE_VALUE : open_to_look(name);
  if (file == INVALID_HANDLE_VALUE) {
    return unless_a_link(name);
  }
  std::string target(MAX_PATH, '\0');
  DWORD size = GetFinalPathNameByHandleA(file, target.data(), static_cast<DWORD>(target.size()),
                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (size >= target.size()) {
    target.resize(size);
    size = GetFinalPathNameByHandleA(file, target.data(), static_cast<DWORD>(target.size()),
                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  CloseHandle(file);
  if (size == 0 || size >= target.size()) {
    return unless_a_link(name);
  }
  target.resize(size);
  return target;
}

InterruptCleanup::InterruptCleanup() {
  static const bool initialized = (InitializeCriticalSection(&live_lock), true);
  (void)initialized;
  SetConsoleCtrlHandler(remove_temporary_and_end, TRUE);
}

InterruptCleanup::~InterruptCleanup() {
  SetConsoleCtrlHandler(remove_temporary_and_end, FALSE);
}

// The console control handler removes the temporary file while it exists; it and the main
// thread take `live_lock` to look at or change its name.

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

// Windows keeps no permission bits: the new file takes its folder's permissions, as any new
// file there does.
void take_attributes(SystemFile /*file*/, const FileFacts * /*old*/) {}

bool write_and_close(SystemFile file, std::span<const std::uint8_t> bytes) {
  return write_all_and_close(handle_of(file), bytes);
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

} // namespace vostrane::detail
