// The output's primitives on POSIX systems: stat and access, a new file beside the target made
// as mkstemp makes one, rename over it, and the signals that remove the temporary file.
#include "output_file_posix.h"
#include "output_file_internal.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrane::detail {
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

// The cleanup signals as a set, made by each InterruptCleanup before anything blocks them.
sigset_t cleanup_set;

// An InterruptCleanup blocks the cleanup signals from its start until its temporary file exists
// (or it ends first): the mask they were blocked from, and whether they still are.
sigset_t mask_before_cleanup;
bool held_by_cleanup = false;

void release_held_signals() {
  if (held_by_cleanup) {
    held_by_cleanup = false;
    sigprocmask(SIG_SETMASK, &mask_before_cleanup, nullptr);
  }
}

// Blocks the cleanup signals for its lifetime, unless an InterruptCleanup holds them already.
class SignalBlock {
public:
  SignalBlock() : blocks_(!held_by_cleanup) {
    if (blocks_) {
      sigprocmask(SIG_BLOCK, &cleanup_set, &previous_);
    }
  }
  ~SignalBlock() {
    if (blocks_) {
      sigprocmask(SIG_SETMASK, &previous_, nullptr);
    }
  }
  SignalBlock(const SignalBlock &) = delete;
  SignalBlock &operator=(const SignalBlock &) = delete;

private:
  bool blocks_;
  // Filled by sigprocmask.
  sigset_t previous_;
};

// What the cleanup signals did before an InterruptCleanup took them.
struct sigaction previous_actions[std::size(cleanup_signals)]{};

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

bool write_all_and_close(int fd, std::span<const std::uint8_t> bytes) {
  const bool written = write_all(fd, bytes);
  const bool closed = close(fd) == 0;
  return written && closed;
}

// Read, write and execute for owner, group and others.
constexpr mode_t permission_bits = 0777;

mode_t new_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666U & ~static_cast<unsigned>(mask));
}

int descriptor_of(StandardStream stream) {
  return stream == StandardStream::output ? STDOUT_FILENO : STDERR_FILENO;
}

// The most links a chain may have, as Linux allows.
constexpr int max_links = 40;

} // namespace

const std::string_view path_separators = "/";

void prepare_to_write() {
  struct sigaction ignore;
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ignore.sa_flags = 0;
  sigaction(SIGXFSZ, &ignore, nullptr);
}

FileFacts look_at(const char *name) {
  FileFacts facts;
  struct stat st;
  if (stat(name, &st) != 0) {
    // A loop of links, a chain too long, a directory that cannot be searched are no new name.
    facts.kind = errno == ENOENT ? FileKind::missing : FileKind::unreachable;
    return facts;
  }
  facts.identity = identity_of(st);
  facts.permissions = st.st_mode & permission_bits;
  facts.owner = st.st_uid;
  facts.group = st.st_gid;
  if (S_ISDIR(st.st_mode)) {
    facts.kind = FileKind::directory;
  } else if (S_ISREG(st.st_mode)) {
    facts.kind = FileKind::regular;
    facts.writable = access(name, W_OK) == 0;
  } else {
    facts.kind = FileKind::device;
  }
  return facts;
}

std::optional<FileIdentity> identity_at(const char *name) {
  struct stat st;
  if (stat(name, &st) != 0) {
    return std::nullopt;
  }
  return identity_of(st);
}

std::optional<FileIdentity> identity_of(StandardStream stream) {
  struct stat st;
  if (fstat(descriptor_of(stream), &st) != 0) {
    return std::nullopt;
  }
  return identity_of(st);
}

bool write_to(StandardStream stream, std::span<const std::uint8_t> bytes) {
  return write_all(descriptor_of(stream), bytes);
}

bool write_in_place(const char *name, std::span<const std::uint8_t> bytes) {
  const int fd = open(name, O_WRONLY | O_NOCTTY);
  return fd >= 0 && write_all_and_close(fd, bytes);
}

// A relative link is taken from the link's own directory. A loop is endless, so longer than
// the system allows.
std::optional<PathName> final_target(const char *name, const FileFacts & /*found*/) {
  PathName target;
  if (!target.append(name)) {
    return std::nullopt;
  }
  for (int links = 0; links <= max_links; ++links) {
    struct stat st;
    if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      return target;
    }
    char link[PathName::capacity];
    const ssize_t n = readlink(target.c_str(), link, sizeof link);
    // A link that changed meanwhile, or that no name could hold, leads nowhere to follow.
    if (n <= 0 || n > st.st_size || static_cast<std::size_t>(n) >= sizeof link) {
      return std::nullopt;
    }
    const std::string_view read(link, static_cast<std::size_t>(n));
    if (read.front() == '/') {
      target.clear();
    } else {
      target.resize_down(directory_size(target, path_separators));
    }
    if (!target.append(read)) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// A signal the caller ignores (as under nohup) stays ignored. Each handler is set in the same
// call that tells what it replaces; the signals are blocked meanwhile, so that one the caller
// ignores, arriving while the handler briefly holds it, waits, and is discarded when it is
// ignored again. They stay blocked until the temporary file exists and its name is known.
InterruptCleanup::InterruptCleanup() {
  sigemptyset(&cleanup_set);
  for (const int s : cleanup_signals) {
    sigaddset(&cleanup_set, s);
  }
  struct sigaction action {};
  action.sa_handler = remove_temporary_and_end;
  action.sa_mask = cleanup_set;
  sigprocmask(SIG_BLOCK, &cleanup_set, &mask_before_cleanup);
  held_by_cleanup = true;
  for (std::size_t i = 0; i < std::size(cleanup_signals); ++i) {
    sigaction(cleanup_signals[i], &action, &previous_actions[i]);
    if (previous_actions[i].sa_handler == SIG_IGN) {
      sigaction(cleanup_signals[i], &previous_actions[i], nullptr);
    }
  }
}

// Where the signal had its default action, the handler stays: with no temporary file it does
// just that, and a run has no call to spare for setting back what it would do anyway.
InterruptCleanup::~InterruptCleanup() {
  for (std::size_t i = 0; i < std::size(cleanup_signals); ++i) {
    if (previous_actions[i].sa_handler != SIG_DFL) {
      sigaction(cleanup_signals[i], &previous_actions[i], nullptr);
    }
  }
  release_held_signals();
}

// The cleanup signals remove the temporary file while it exists; its name is set and cleared
// only while they are blocked.

// As mkstemp does, with letters and digits drawn for the X's, tried again while the name is
// taken; by hand, since a library's draws and checks of the pattern cost more than the file.
// Exclusive creation makes the name this run's alone (and follows no link), however it was
// drawn: the draw need only make a clash rare.
SystemFile create_temporary(PathName &name) {
  constexpr std::string_view characters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr std::size_t drawn = 6;
  // As many tries as mkstemp makes.
  constexpr unsigned tries = 62 * 62 * 62;
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t state = static_cast<std::uint64_t>(now.tv_nsec) ^
                        (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                        (static_cast<std::uint64_t>(getpid()) << 42) ^
                        static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&now));
  char *const x = name.data() + name.size() - drawn;
  const SignalBlock block;
  struct Release {
    Release() = default;
    Release(const Release &) = delete;
    Release &operator=(const Release &) = delete;
    ~Release() { release_held_signals(); }
  } const release;
  for (unsigned attempt = 0; attempt < tries; ++attempt) {
    // splitmix64: each draw a different value, whatever the state.
    state += 0x9E3779B97F4A7C15U;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9U;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBU;
    z ^= z >> 31;
    // Three characters from each half: arithmetic on 32 bits is the cheaper.
    auto low = static_cast<std::uint32_t>(z);
    auto high = static_cast<std::uint32_t>(z >> 32);
    constexpr auto base = static_cast<std::uint32_t>(characters.size());
    for (std::size_t i = 0; i < drawn / 2; ++i) {
      x[i] = characters[low % base];
      x[i + drawn / 2] = characters[high % base];
      low /= base;
      high /= base;
    }
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      live_temporary = name.c_str();
      return fd;
    }
    if (errno != EEXIST) {
      return no_file;
    }
  }
  return no_file;
}

// The permission bits, owner and group of the file it replaces (for a new file: 0666 less the
// umask); a file system without them (FAT on a memory stick) still takes the level. The
// setuid, setgid and sticky bits are not carried over: a level is data, a new file gains no
// privilege from an old one, and the system would clear the first two at the change of owner
// anyway.
void take_attributes(SystemFile file, const FileFacts *old) {
  const int fd = static_cast<int>(file);
  if (old == nullptr) {
    (void)fchmod(fd, new_file_mode());
    return;
  }
  (void)fchmod(fd, static_cast<mode_t>(old->permissions));
  (void)!fchown(fd, static_cast<uid_t>(old->owner), static_cast<gid_t>(old->group));
}

bool write_and_close(SystemFile file, std::span<const std::uint8_t> bytes) {
  return write_all_and_close(static_cast<int>(file), bytes);
}

void close_file(SystemFile file) {
  close(static_cast<int>(file));
}

bool replace_with_temporary(const PathName &name, const PathName &target) {
  const SignalBlock block;
  if (rename(name.c_str(), target.c_str()) != 0) {
    return false;
  }
  live_temporary = nullptr;
  return true;
}

void remove_temporary(const PathName &name) {
  const SignalBlock block;
  unlink(name.c_str());
  live_temporary = nullptr;
}

} // namespace vostrane::detail
