// Writing the converted file so that the output name holds either its old content or the whole
// new file, never part of either, and never the input's own file.
// One policy for every system, decided in output_file.cpp over the primitives of
// output_file_posix.cpp and output_file_windows.cpp (output_file_internal.h).
#pragma once

#include <cstdint>
#include <span>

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
/// A directory, or a name the system cannot look at, is refused. Where the systems differ: on
/// Windows, a file is read-only by its read-only attribute, and a new file takes its folder's
/// permissions; a link that leads nowhere is refused there rather than replaced by a file,
/// while POSIX makes the file it names.
///
/// Where `input` is not null and both names lead to one existing file, by any path or link (on
/// Windows, in any letter case), nothing is written: a file is never converted over itself.
///
/// Returns true only if every byte was written and the file closed; after a failure, the old
/// file is as it was and no temporary file is left.
bool write_output_file(const char *name, std::span<const std::uint8_t> bytes,
                       const char *input = nullptr);

} // namespace vostrane
