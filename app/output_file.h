// Writing the converted file so that the output name holds either its old content or the whole
// new file, never part of either; and the one other question the driver asks the file system.
// Each system has its own implementation: output_file_posix.cpp, output_file_windows.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vostrane {

/// Makes `bytes` the whole content of the file `name`.
///
/// A regular file (or a name not yet taken) is replaced atomically: the bytes go to a temporary
/// file beside it, named ".NAME.XXXXXX", which takes the permission bits (0666 less the umask
/// for a new file), owner and group of the file it replaces where the system allows, and is
/// then renamed over it. A symbolic link is followed to its final target and stays a link; a
/// loop, or a chain longer than the system allows, is refused. An existing regular file is
/// never written in place: where no temporary file can be made beside it, or where it is not
/// writable, the run is refused and the file left as it was.
///
/// A device, a FIFO or a terminal is written in place. A name that leads to the program's own
/// standard output or standard error (`/dev/stdout`, say) is written through that stream, even
/// when it is a regular file, so that the messages and the level share it in order; the
/// caller flushes its messages first.
///
/// Returns true only if every byte was written and the file closed; after a failure, the old
/// file is as it was and no temporary file is left.
bool write_output_file(const char *name, std::span<const std::uint8_t> bytes);

/// Whether the two names lead to one existing file, by any path or link (on Windows, in any
/// letter case). A name that does not exist is no other file.
bool same_file(const char *first, const char *second);

/// For tests: `hook` runs once the temporary file holds the whole output, just before it
/// replaces the old one. Null (the default) runs nothing.
void set_before_replace_hook(void (*hook)());

namespace detail {

/// A file the system has open: a descriptor or a handle, as the system's own code keeps it.
using SystemFile = std::intptr_t;
/// No file open.
inline constexpr SystemFile no_file = -1;

// The steps each system takes for a temporary file, in output_file_posix.cpp and
// output_file_windows.cpp. While a temporary file exists, its name is the one the cleanup of
// an interrupted run removes.

/// Makes a new file named after `name`, ".NAME.XXXXXX", with the X's filled in (in `name`),
/// and makes it the temporary file that exists now. Returns no_file if it cannot.
SystemFile create_temporary(std::string &name);
/// Writes every byte and closes the file; an error that the system reports only at close
/// counts.
bool write_and_close(SystemFile file, std::span<const std::uint8_t> bytes);
/// Closes the file, whatever becomes of it.
void close_file(SystemFile file);
/// Makes the temporary file `name` the file `target`, in one step. From then on the name
/// belongs to the output.
bool replace_with_temporary(const std::string &name, const std::string &target);
/// Removes the temporary file `name`, which then no longer exists.
void remove_temporary(const std::string &name);

/// A new file beside the output that becomes the output in one step, or disappears.
class TemporaryFile {
public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile &) = delete;
  TemporaryFile &operator=(const TemporaryFile &) = delete;
  ~TemporaryFile() { discard(); }

  /// Makes ".NAME.XXXXXX" in the directory of `target` (see `temporary_pattern`).
  bool make(std::string_view target, std::string_view separators);
  /// The open file, between `make` and `write_and_close`.
  SystemFile file() const { return file_; }
  /// Writes every byte and closes the file.
  bool write_and_close(std::span<const std::uint8_t> bytes);
  /// Makes the file `target`.
  bool commit(const std::string &target);
  /// Removes the file, if it is still there.
  void discard();

private:
  std::string name_;
  SystemFile file_ = no_file;
};

/// The hook set by `set_before_replace_hook`, for the implementations.
void run_before_replace_hook();

/// The length of the directory part of `name`: up to and including its last character that
/// is one of `separators`; 0 if it has none.
std::size_t directory_size(std::string_view name, std::string_view separators);

/// ".NAME.XXXXXX" in the directory of `target` (see `directory_size`), the X's to be filled
/// in: a leftover (after a power cut, say) says what it is and sorts beside the file it was
/// meant to become.
std::string temporary_pattern(std::string_view target, std::string_view separators);

} // namespace detail

} // namespace vostrane
