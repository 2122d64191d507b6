#include "output_file.h"

#include <cstddef>
#include <cstdio>
#include <string>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vostrane {
namespace {

void (*before_replace_hook)() = nullptr;

bool is_separator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\' || c == ':';
#else
  return c == '/';
#endif
}

// The length of the directory part of a file name, its last separator included.
std::size_t directory_size(const std::string &name) {
  std::size_t size = name.size();
  while (size > 0 && !is_separator(name[size - 1])) {
    --size;
  }
  return size;
}

// ".NAME.XXXXXX" in the directory of `target`, the X's to be filled in: a leftover (after a
// power cut, say) says what it is and sorts beside the file it was meant to become.
std::string temporary_pattern(const std::string &target) {
  const std::size_t dir = directory_size(target);
  return target.substr(0, dir) + "." + target.substr(dir) + ".XXXXXX";
}

#ifndef _WIN32

// ---- POSIX ----

constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};

// The temporary file's name while it exists, for the signal handler. Set and cleared only
// while the cleanup signals are blocked.
std::string temporary_name;
volatile std::sig_atomic_t temporary_exists = 0;

extern "C" void remove_temporary_and_end(int signal_number) {
  if (temporary_exists != 0) {
    unlink(temporary_name.c_str());
  }
  // The signal is blocked while its handler runs; it ends the process once the handler returns.
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// Blocks the cleanup signals for its lifetime.
class SignalBlock {
public:
  SignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : cleanup_signals) {
      sigaddset(&set, s);
    }
    sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  ~SignalBlock() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalBlock(const SignalBlock &) = delete;
  SignalBlock &operator=(const SignalBlock &) = delete;

private:
  sigset_t previous_{};
};

// While it lives, the cleanup signals remove the temporary file before they end the process;
// a signal the caller ignores (as under nohup) stays ignored.
class CleanupHandlers {
public:
  CleanupHandlers() {
    struct sigaction action {};
    action.sa_handler = remove_temporary_and_end;
    sigemptyset(&action.sa_mask);
    for (const int s : cleanup_signals) {
      sigaddset(&action.sa_mask, s);
    }
    for (std::size_t i = 0; i < std::size(cleanup_signals); ++i) {
      sigaction(cleanup_signals[i], nullptr, &previous_[i]);
      if (previous_[i].sa_handler != SIG_IGN) {
        sigaction(cleanup_signals[i], &action, nullptr);
      }
    }
  }
  ~CleanupHandlers() {
    for (std::size_t i = 0; i < std::size(cleanup_signals); ++i) {
      sigaction(cleanup_signals[i], &previous_[i], nullptr);
    }
  }
  CleanupHandlers(const CleanupHandlers &) = delete;
  CleanupHandlers &operator=(const CleanupHandlers &) = delete;

private:
  struct sigaction previous_[std::size(cleanup_signals)]{};
};

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

// Where a temporary file cannot serve: truncate and write the file itself. A regular file
// left part-written is removed; a device is left alone.
bool write_in_place(const char *name, std::span<const std::uint8_t> bytes) {
  const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) {
    return false;
  }
  const bool written = write_all(fd, bytes);
  const bool closed = close(fd) == 0;
  if (written && closed) {
    return true;
  }
  struct stat st {};
  if (lstat(name, &st) == 0 && S_ISREG(st.st_mode)) {
    unlink(name);
  }
  return false;
}

// Follows a chain of symbolic links to the name of the file it ends at, which need not exist.
std::string final_target(const char *name) {
  std::string target = name;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      return target;
    }
    std::string link(static_cast<std::size_t>(st.st_size) + 1, '\0');
    const ssize_t n = readlink(target.c_str(), link.data(), link.size());
    if (n < 0 || static_cast<std::size_t>(n) >= link.size()) {
      return target;
    }
    link.resize(static_cast<std::size_t>(n));
    if (link.empty()) {
      return target;
    }
    if (link.front() != '/') {
      link = target.substr(0, directory_size(target)) + link;
    }
    target = link;
  }
  return target;
}

mode_t new_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666U & ~static_cast<unsigned>(mask));
}

} // namespace

bool write_output_file(const char *name, std::span<const std::uint8_t> bytes) {
  // A file size limit makes the write fail rather than kill the process mid-file.
  std::signal(SIGXFSZ, SIG_IGN);

  const std::string target = final_target(name);
  struct stat old {};
  const bool exists = stat(target.c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode)) {
    return write_in_place(name, bytes);
  }
  // A file its owner has made read-only is not replaced behind their back.
  if (exists && access(target.c_str(), W_OK) != 0) {
    return false;
  }

  const CleanupHandlers handlers;
  int fd = -1;
  {
    const SignalBlock block;
    std::string pattern = temporary_pattern(target);
    fd = mkstemp(pattern.data());
    if (fd >= 0) {
      temporary_name = std::move(pattern);
      temporary_exists = 1;
    }
  }
  if (fd < 0) {
    return exists && write_in_place(target.c_str(), bytes);
  }

  const auto discard = [] {
    const SignalBlock block;
    unlink(temporary_name.c_str());
    temporary_exists = 0;
  };
  // The permission bits, owner and group of the file it replaces, where the system lets this
  // user set them; a file system without them (FAT on a memory stick) still takes the level.
  (void)fchmod(fd, exists ? (old.st_mode & 07777) : new_file_mode());
  if (exists) {
    (void)!fchown(fd, old.st_uid, old.st_gid);
  }
  bool written = write_all(fd, bytes);
  written = (close(fd) == 0) && written;
  if (!written) {
    discard();
    return false;
  }
  if (before_replace_hook != nullptr) {
    before_replace_hook();
  }
  // From the rename on, the name belongs to the output: no signal may remove it.
  const SignalBlock block;
  if (rename(temporary_name.c_str(), target.c_str()) != 0) {
    discard();
    return false;
  }
  temporary_exists = 0;
  return true;
}

#else

// ---- Windows ----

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

bool write_to(const char *name, DWORD disposition, std::span<const std::uint8_t> bytes) {
  const HANDLE file =
      CreateFileA(name, GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  const bool written = write_all(file, bytes);
  return (CloseHandle(file) != 0) && written;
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
  // A device (NUL, CON, COM1, ...) is written in place.
  const HANDLE probe = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    const DWORD type = GetFileType(probe);
    CloseHandle(probe);
    if (type != FILE_TYPE_DISK) {
      return write_to(name, OPEN_EXISTING, bytes);
    }
  }

  const std::string pattern = temporary_pattern(name);
  std::string temporary;
  bool made = false;
  for (unsigned attempt = 0; attempt < 100 && !made; ++attempt) {
    char suffix[7];
    std::snprintf(suffix, sizeof suffix, "%06lX",
                  (GetCurrentProcessId() * 2654435761UL + GetTickCount() + attempt * 40503UL) &
                      0xFFFFFFUL);
    temporary = pattern.substr(0, pattern.size() - 6) + suffix;
    const HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) {
        continue;
      }
      // The directory takes no new file: write the existing output in place, as before.
      return exists && write_to(name, TRUNCATE_EXISTING, bytes);
    }
    const bool written = write_all(file, bytes);
    made = true;
    if (!((CloseHandle(file) != 0) && written)) {
      DeleteFileA(temporary.c_str());
      return false;
    }
  }
  if (!made) {
    return false;
  }
  if (before_replace_hook != nullptr) {
    before_replace_hook();
  }
  if (!MoveFileExA(temporary.c_str(), name, MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileA(temporary.c_str());
    return false;
  }
  return true;
}

#endif

void set_before_replace_hook(void (*hook)()) {
  before_replace_hook = hook;
}

} // namespace vostrane
