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
