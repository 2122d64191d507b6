// Writing the converted file so that the output name holds either its old content or the whole
// new file, never part of either.
#pragma once

#include <cstdint>
#include <span>

namespace vostrane {

/// Makes `bytes` the whole content of the file `name`. A regular file (or a name not yet
/// taken) is replaced atomically: the bytes go to a temporary file beside it, named
/// ".NAME.XXXXXX", which takes the permission bits of the file it replaces (0666 less the umask
/// for a new one) and is then renamed over it. A symbolic link is followed to its final target,
/// and stays a link. A device or a FIFO, or a file in a directory that does not let a temporary
/// file be made, is written in place. An existing output that cannot be written is not replaced.
/// Returns true only if every byte was written and the file closed; after a failure, the old
/// file is as it was and no temporary file is left.
bool write_output_file(const char *name, std::span<const std::uint8_t> bytes);

/// For tests: `hook` runs once the temporary file holds the whole output, just before it
/// replaces the old one. Null (the default) runs nothing.
void set_before_replace_hook(void (*hook)());

} // namespace vostrane
