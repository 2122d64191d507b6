// Replacing the output on POSIX systems: mkstemp beside the target, rename over it.
#include "output_file_posix.h"
#include "output_file.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrane {
namespace {

constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};

// The name of the temporary file that exists now, or null: what a cleanup signal removes. Set
// and cleared only while the cleanup signals are blocked.
const char *volatile live_temporary = nullptr;

extern "C" void remove_temporary_and_end(int signal_number) {
  if (const char *name = live_temporary; name != nullptr) {
    unlink(name);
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

// While it lives, the cleanup signals remove the live temporary file before they end the
// process; a signal the caller ignores (as under nohup) stays ignored.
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

// Read, write and execute for owner, group and others.
constexpr mode_t permission_bits = 0777;

mode_t new_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666U & ~static_cast<unsigned>(mask));
}

// The permission bits, owner and group of the file `old` it replaces (null for a new file: 0666
// less the umask), where the system lets this user set them; a file system without them (FAT on
// a memory stick) still takes the level. The setuid, setgid and sticky bits are not carried
// over: a level is data, a new file gains no privilege from an old one, and the system would
// clear the first two at the change of owner anyway.
void take_attributes(int fd, const struct stat *old) {
  if (old == nullptr) {
    (void)fchmod(fd, new_file_mode());
    return;
  }
  (void)fchmod(fd, old->st_mode & permission_bits);
  (void)!fchown(fd, old->st_uid, old->st_gid);
}

// Writes into an existing file that is not replaced: a device, a FIFO, a terminal.
bool write_in_place(const char *name, std::span<const std::uint8_t> bytes) {
  const int fd = open(name, O_WRONLY | O_NOCTTY);
  if (fd < 0) {
    return false;
  }
  const bool written = write_all(fd, bytes);
  const bool closed = close(fd) == 0;
  return written && closed;
}

// The standard stream (1 or 2) that is the file `st` describes, or -1.
int standard_stream_of(const struct stat &st) {
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat stream {};
    if (fstat(fd, &stream) == 0 && detail::same_inode(stream, st)) {
      return fd;
    }
  }
  return -1;
}

// The most links a chain may have, as Linux allows.
constexpr int max_links = 40;

// Follows a chain of symbolic links to the name of the file it ends at, which need not exist.
// A relative link is taken from the link's own directory. Nothing if the chain is longer than
// the system allows (a loop is endless).
std::optional<std::string> final_target(const char *name) {
  std::string target = name;
  for (int links = 0; links <= max_links; ++links) {
    struct stat st {};
    if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      return target;
    }
    std::string link(static_cast<std::size_t>(st.st_size) + 1, '\0');
    const ssize_t n = readlink(target.c_str(), link.data(), link.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) {
      return std::nullopt;
    }
    link.resize(static_cast<std::size_t>(n));
    if (link.front() != '/') {
      link.insert(0, target, 0, detail::directory_size(target, "/"));
    }
    target = std::move(link);
  }
  return std::nullopt;
}

} // namespace

// The cleanup signals remove the temporary file while it exists; its name is set and cleared
// only while they are blocked.
namespace detail {

SystemFile create_temporary(std::string &name) {
  const SignalBlock block;
  const int fd = mkstemp(name.data());
  if (fd >= 0) {
    live_temporary = name.c_str();
  }
  return fd;
}

bool write_and_close(SystemFile file, std::span<const std::uint8_t> bytes) {
  const int fd = static_cast<int>(file);
  const bool written = write_all(fd, bytes);
  const bool closed = close(fd) == 0;
  return written && closed;
}

void close_file(SystemFile file) {
  close(static_cast<int>(file));
}

bool replace_with_temporary(const std::string &name, const std::string &target) {
  const SignalBlock block;
  if (rename(name.c_str(), target.c_str()) != 0) {
    return false;
  }
  live_temporary = nullptr;
  return true;
}

void remove_temporary(const std::string &name) {
  const SignalBlock block;
  unlink(name.c_str());
  live_temporary = nullptr;
}

} // namespace detail

bool write_output_file(const char *name, std::span<const std::uint8_t> bytes) {
  // A file size limit makes the write fail rather than kill the process mid-file.
  std::signal(SIGXFSZ, SIG_IGN);

  // What the name leads to, as the system sees it, links followed.
  struct stat old {};
  const bool exists = stat(name, &old) == 0;
  if (!exists && errno != ENOENT) {
    // A loop of links, a chain too long, a directory that cannot be searched.
    return false;
  }
  if (exists) {
    if (const int stream = standard_stream_of(old); stream >= 0) {
      return write_all(stream, bytes);
    }
    if (S_ISDIR(old.st_mode)) {
      return false;
    }
    if (!S_ISREG(old.st_mode)) {
      return write_in_place(name, bytes);
    }
    // A file its owner has made read-only is not replaced behind their back.
    if (access(name, W_OK) != 0) {
      return false;
    }
  }
  const std::optional<std::string> target = final_target(name);
  if (!target) {
    return false;
  }

  const CleanupHandlers handlers;
  detail::TemporaryFile temporary;
  if (!temporary.make(*target, "/")) {
    return false;
  }
  take_attributes(static_cast<int>(temporary.file()), exists ? &old : nullptr);
  if (!temporary.write_and_close(bytes)) {
    return false;
  }
  detail::run_before_replace_hook();
  return temporary.commit(*target);
}

bool same_file(const char *first, const char *second) {
  struct stat a {};
  struct stat b {};
  return stat(first, &a) == 0 && stat(second, &b) == 0 && detail::same_inode(a, b);
}

} // namespace vostrane
