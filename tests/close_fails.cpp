// Preloaded into the program by a test: closing a file whose full name contains the text in
// VOSTRANE_CLOSE_FAILS_ON (by default "/.", a name that starts with ".") fails with EIO after
// the descriptor is closed, as a file system that reports a delayed write error only at close
// does. Everything else is the C library's own close.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

extern "C" int close(int fd) {
  using close_function = int (*)(int);
  static const auto real_close = reinterpret_cast<close_function>(dlsym(RTLD_NEXT, "close"));
  char target[4096];
  const ssize_t n =
      readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
  const std::string name(target, n > 0 ? static_cast<std::size_t>(n) : 0);
  const char *pattern = std::getenv("VOSTRANE_CLOSE_FAILS_ON");
  const bool fails = name.find(pattern != nullptr ? pattern : "/.") != std::string::npos;
  const int result = real_close(fd);
  if (fails && result == 0) {
    errno = EIO;
    return -1;
  }
  return result;
}
