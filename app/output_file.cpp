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

bool TemporaryFile::make(std::string_view target, std::string_view separators) {
  name_ = temporary_pattern(target, separators);
  file_ = create_temporary(name_);
  if (file_ == no_file) {
    name_.clear();
    return false;
  }
  return true;
}

bool TemporaryFile::write_and_close(std::span<const std::uint8_t> bytes) {
  const bool written = detail::write_and_close(file_, bytes);
  file_ = no_file;
  return written;
}

bool TemporaryFile::commit(const std::string &target) {
  if (!replace_with_temporary(name_, target)) {
    return false;
  }
  name_.clear();
  return true;
}

void TemporaryFile::discard() {
  if (file_ != no_file) {
    close_file(file_);
    file_ = no_file;
  }
  if (!name_.empty()) {
    remove_temporary(name_);
    name_.clear();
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
