// A program started from Explorer is the only process on a console made for it, and reads the
// keyboard of that console; one started from a Command Prompt shares the console with the
// prompt, and one in a pipe or a script does not read a console at all.
#include "console.h"
#include "driver.h"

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
    "double-click Vostrane.html, which is beside this program.\n";

constexpr std::string_view dropped_hint =
    "\n"
    "Files dropped on Vostrane.exe arrive with their whole paths, and it takes\n"
    "names of at most 12 characters. To convert levels with drag and drop,\n"
    "double-click Vostrane.html, which is beside this program, and drop them there.\n";

constexpr std::string_view press_enter = "\nPress Enter to close this window.\n";

void print(std::FILE *messages, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), messages);
}

bool started_from_explorer() {
  DWORD processes[2];
  if (GetConsoleProcessList(processes, 2) != 1) {
    return false;
  }
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

} // namespace

void explain_if_started_by_double_click(std::FILE *messages, int argc, const char *const argv[]) {
  if (!started_from_explorer()) {
    return;
  }
  bool dropped = false;
  for (int i = 1; i < argc; ++i) {
    dropped = dropped || std::string_view(argv[i]).size() > max_argument_length;
  }
  if (dropped) {
    print(messages, dropped_hint);
  } else if (argc <= 1) {
    print(messages, double_click_hint);
  }
  print(messages, press_enter);
  std::fflush(messages);
  for (int c = std::getchar(); c != '\n' && c != EOF; c = std::getchar()) {
  }
}

} // namespace vostrane
