// What the systems' implementations of output_file.h share.
#include "output_file.h"

namespace vostrane {
namespace {

void (*before_replace_hook)() = nullptr;

} // namespace

void set_before_replace_hook(void (*hook)()) {
  before_replace_hook = hook;
}

namespace detail {

void run_before_replace_hook() {
  if (before_replace_hook != nullptr) {
    before_replace_hook();
  }
}

std::size_t directory_size(std::string_view name, std::string_view separators) {
  const std::size_t last = name.find_last_of(separators);
  return last == std::string_view::npos ? 0 : last + 1;
}

std::string temporary_pattern(std::string_view target, std::string_view separators) {
  const std::size_t dir = directory_size(target, separators);
  std::string pattern(target.substr(0, dir));
  pattern += '.';
  pattern += target.substr(dir);
  pattern += ".XXXXXX";
  return pattern;
}

} // namespace detail
} // namespace vostrane
