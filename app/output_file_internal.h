// What output_file.cpp decides the output policy over: the few primitives each system provides
// (output_file_posix.cpp, output_file_windows.cpp), and the hook tests hold a run with. Not for
// callers: they use output_file.h.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vostrane::detail {

/// For tests: `hook` runs once the temporary file holds the whole output, just before it
/// replaces the old one. Null (the default) runs nothing.
void set_before_replace_hook(void (*hook)());

#ifdef _WIN32
/// A file's name, as the system's calls take it.
using PathName = std::string;
#else
/// A file's name, as the system's calls take it, kept in place, so that a run allocates nothing:
/// the system takes no name of `capacity` bytes or more, so neither does this.
class PathName {
public:
  /// PATH_MAX on Linux, the null that ends a name included.
  static constexpr std::size_t capacity = 4096;

  PathName() { chars_[0] = '\0'; }
  /// `count` copies of `c`; empty where that is more than the system takes.
  PathName(std::size_t count, char c) {
    if (count < capacity) {
      std::fill_n(chars_, count, c);
      size_ = count;
    }
    chars_[size_] = '\0';
  }
  PathName(const PathName &other) : size_(other.size_) {
    std::copy_n(other.chars_, size_ + 1, chars_);
  }
  PathName &operator=(const PathName &other) {
    size_ = other.size_;
    std::copy_n(other.chars_, size_ + 1, chars_);
    return *this;
  }
  ~PathName() = default;

  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  char *data() { return chars_; }
  const char *c_str() const { return chars_; }
  void clear() {
    size_ = 0;
    chars_[0] = '\0';
  }
  operator std::string_view() const { return {chars_, size_}; }

  /// Cuts the name to its first `count` characters.
  void resize_down(std::size_t count) {
    size_ = std::min(count, size_);
    chars_[size_] = '\0';
  }
  /// Adds `text` at the end; false, and the name cleared, where that is more than the system
  /// takes.
  bool append(std::string_view text) {
    if (text.size() >= capacity - size_) {
      clear();
      return false;
    }
    std::copy(text.begin(), text.end(), chars_ + size_);
    size_ += text.size();
    chars_[size_] = '\0';
    return true;
  }

private:
  std::size_t size_ = 0;
  // Up to `size_` and its null alone are ever read.
  char chars_[capacity];
};
#endif

/// A file the system has open: a descriptor or a handle, as the system's own code keeps it.
using SystemFile = std::intptr_t;
/// No file open.
inline constexpr SystemFile no_file = -1;

/// One file, whatever name or link leads to it: its device (or volume) and its number there.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity &) const = default;
};

/// What a name leads to, links followed.
enum class FileKind {
  missing,     // nothing (yet): a new file may be made under the name
  regular,     // a file on a disk
  directory,   // a directory
  device,      // a device, a FIFO, a terminal, a pipe: written in place
  unreachable, // a loop of links, a chain too long, a name the system refuses to look at
};

/// What the system says of the file a name leads to.
struct FileFacts {
  FileKind kind = FileKind::missing;
  /// Where the system can tell; on Windows, for files on a disk alone.
  std::optional<FileIdentity> identity;
  /// Whether this user may change the file's content (a read-only file may not be replaced).
  bool writable = false;
  /// What a file that replaces it takes over, where the system has them (POSIX): permission
  /// bits, owner and group.
  std::uint32_t permissions = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
};

/// The program's own streams, which an output name may lead to.
enum class StandardStream { output, error };

// ---- The primitives, one set per system ----

/// What ends the directory part of a name on this system.
extern const std::string_view path_separators;

/// Makes a write that fails (past a file size limit, say) fail, rather than end the process.
void prepare_to_write();
/// What `name` leads to, links followed.
FileFacts look_at(const char *name);
/// The file `name` leads to, links followed, where the system can tell (what `look_at` tells of
/// it, and nothing more).
std::optional<FileIdentity> identity_at(const char *name);
/// The file the program's standard stream is, where the system can tell.
std::optional<FileIdentity> identity_of(StandardStream stream);
/// Writes every byte into the program's own standard stream.
bool write_to(StandardStream stream, std::span<const std::uint8_t> bytes);
/// Opens the existing file `name` (a device) and writes every byte into it; an error that the
/// system reports only at close counts.
bool write_in_place(const char *name, std::span<const std::uint8_t> bytes);
/// The name of the file a chain of links that starts at `name` ends at, which need not exist
/// (`found` is what `look_at` said of `name`); nothing where the chain leads nowhere the
/// system can follow.
std::optional<PathName> final_target(const char *name, const FileFacts &found);

/// While it lives, an interruption (a signal on POSIX; Ctrl+C, Ctrl+Break or closing the
/// console on Windows) removes the temporary file that exists, then ends the process as it
/// would have. One that comes before `create_temporary` has made the file may wait until then.
class InterruptCleanup {
public:
  InterruptCleanup();
  ~InterruptCleanup();
  InterruptCleanup(const InterruptCleanup &) = delete;
  InterruptCleanup &operator=(const InterruptCleanup &) = delete;
};

// While a temporary file exists, its name is the one an interruption removes.

/// Makes a new file named after `name`, ".NAME.XXXXXX", with the X's filled in (in `name`),
/// and makes it the temporary file that exists now. Returns no_file if it cannot.
SystemFile create_temporary(PathName &name);
/// Gives the new file `file` what it takes over from the file it replaces (`old`; null for a
/// new output), where the system lets this user; never a reason to fail.
void take_attributes(SystemFile file, const FileFacts *old);
/// Writes every byte and closes the file; an error that the system reports only at close
/// counts.
bool write_and_close(SystemFile file, std::span<const std::uint8_t> bytes);
/// Closes the file, whatever becomes of it.
void close_file(SystemFile file);
/// Makes the temporary file `name` the file `target`, in one step. From then on the name
/// belongs to the output.
bool replace_with_temporary(const PathName &name, const PathName &target);
/// Removes the temporary file `name`, which then no longer exists.
void remove_temporary(const PathName &name);

// ---- Names ----

/// The length of the directory part of `name`: up to and including its last character that
/// is one of `separators`; 0 if it has none.
std::size_t directory_size(std::string_view name, std::string_view separators);

/// ".NAME.XXXXXX" in the directory of `target` (see `directory_size`), the X's to be filled
/// in: a leftover (after a power cut, say) says what it is and sorts beside the file it was
/// meant to become. Empty where the name would be longer than the system takes.
PathName temporary_pattern(std::string_view target, std::string_view separators);

} // namespace vostrane::detail
