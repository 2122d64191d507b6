// What the program does about the console it runs in, beyond printing its messages: on
// Windows, a program started from Explorer (a double-click, a file dropped on it) gets a
// console of its own that closes the moment it ends. Each system has its own implementation:
// console_posix.cpp, console_windows.cpp.
#pragma once

#include <cstdio>

namespace vostrane {

/// Called once the run is over and its messages are printed. Where the program was started
/// from Explorer, prints to `messages` how to run it from a Command Prompt and that the page
/// beside it converts in the browser, then waits for Enter so the player can read it all.
/// Everywhere else (a terminal, a pipe, a script, any other system) it does nothing.
void explain_if_started_by_double_click(std::FILE *messages);

} // namespace vostrane
