#pragma once

#include <cstdio>

namespace vostrane {

/// Runs the converter on a command line whose `argv[0]` is the program's name: converts the
/// level file named by the first argument into the other kind, under the name given by the
/// second. The banner and every message go to `messages`, which is flushed before the output
/// is written (the output may be the same stream). Returns the exit status: 0 after a
/// conversion, 1 after any failure.
int run_converter(int argc, const char *const argv[], std::FILE *messages);

} // namespace vostrane
