// A program started from Explorer is the only process on a console made for it, and reads the
// keyboard of that console; one started from a Command Prompt shares the console with the
// prompt, and one in a pipe or a script does not read a console at all.
#include "console.h"

#include <string_view>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace vostrane {
namespace {

constexpr std::string_view double_click_hint =
    "\n"
    "Vostrane is a command-line program: it needs the names of two files.\n"
    "To use it, open a Command Prompt in this folder (type cmd in the\n"
    "address bar of this folder's window and press Enter), then run, for example:\n"
    "\n"
    "  Vostrane.exe sample.83p sample.8xp\n"
    "\n"
    "To convert levels in your web browser instead, with drag and drop,\n"
    "double-click Vostrane.html, which is beside this program.\n"
    "\n"
    "Press Enter to close this window.\n";

bool started_from_explorer() {
  DWORD processes[2];
  if (GetConsoleProcessList(processes, 2) != 1) {
    return false;
  }
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

} // namespace

void explain_if_started_by_double_click(std::FILE *messages) {
  if (!started_from_explorer()) {
    return;
  }
  std::fwrite(double_click_hint.data(), 1, double_click_hint.size(), messages);
  std::fflush(messages);
  for (int c = std::getchar(); c != '\n' && c != EOF; c = std::getchar()) {
  }
}

} // namespace vostrane
