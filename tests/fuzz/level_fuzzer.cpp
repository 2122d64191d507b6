// libFuzzer target: every input goes through the program's conversion and the outcome is
// checked against the formats, not only for crashes.
#include "conversion_check.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {
std::filesystem::path scratch;
}

extern "C" int LLVMFuzzerInitialize(int * /*argc*/, char *** /*argv*/) {
  std::string dir = (std::filesystem::temp_directory_path() / "vostrane-fuzz-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) {
    std::perror("scratch directory");
    std::abort();
  }
  scratch = dir;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (const std::string problem = fuzzcheck::check_conversion(scratch, {data, size});
      !problem.empty()) {
    std::fprintf(stderr, "invariant violated: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
