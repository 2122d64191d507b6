#pragma once

#include <cstddef>
#include <cstdio>

namespace vostrane {

/// The longest argument the program takes: an 8.3 file name and nothing more.
inline constexpr std::size_t max_argument_length = 12;

/// Runs the converter on a command line whose `argv[0]` is the program's name: converts the
/// level file named by the first argument into the other kind, under the name given by the
/// second. The banner and every message go to `messages`, which is flushed before the output
/// is written (the output may be the same stream). Returns the exit status: 0 after a
/// conversion, 1 after any failure.
int run_converter(int argc, const char *const argv[], std::FILE *messages);

} // namespace vostrane
