// What output_file.cpp decides the output policy over: the few primitives each system provides
// (output_file_posix.cpp, output_file_windows.cpp), and the hook tests hold a run with. Not for
// callers: they use output_file.h.
#pragma once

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
std::optional<std::string> final_target(const char *name, const FileFacts &found);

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
SystemFile create_temporary(std::string &name);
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
bool replace_with_temporary(const std::string &name, const std::string &target);
/// Removes the temporary file `name`, which then no longer exists.
void remove_temporary(const std::string &name);

// ---- Names ----

/// The length of the directory part of `name`: up to and including its last character that
/// is one of `separators`; 0 if it has none.
std::size_t directory_size(std::string_view name, std::string_view separators);

/// ".NAME.XXXXXX" in the directory of `target` (see `directory_size`), the X's to be filled
/// in: a leftover (after a power cut, say) says what it is and sorts beside the file it was
/// meant to become.
std::string temporary_pattern(std::string_view target, std::string_view separators);

} // namespace vostrane::detail
