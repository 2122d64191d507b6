// What the program does about the console it runs in, beyond printing its messages: on
// Windows, a program started from Explorer (a double-click, a file dropped on it) gets a
// console of its own that closes the moment it ends. Each system has its own implementation:
// console_posix.cpp, console_windows.cpp.
#pragma once

#include <cstdio>

namespace vostrane {

/// Called once the run over the command line `argv` is over and its messages are printed.
/// Where the program was started from Explorer, it adds what the player needs, then waits for
/// Enter so the player can read it all: with no file given, how to run it from a Command
/// Prompt and that the page beside it converts in the browser; with files dropped on it whose
/// whole paths are longer than it takes, that this is why, and the page again; else nothing
/// more. Everywhere else (a terminal, a pipe, a script, any other system) it does nothing.
void explain_if_started_by_double_click(std::FILE *messages, int argc, const char *const argv[]);

} // namespace vostrane
