// The output policy, once for every system, over the primitives of output_file_internal.h.
#include "output_file.h"
#include "output_file_internal.h"

#include <algorithm>
#include <utility>

namespace vostrane {
namespace detail {
namespace {

void (*before_replace_hook)() = nullptr;

// A new file beside the output that becomes the output in one step, or disappears.
class TemporaryFile {
public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile &) = delete;
  TemporaryFile &operator=(const TemporaryFile &) = delete;
  ~TemporaryFile() { discard(); }

  // Makes ".NAME.XXXXXX" in the directory of `target`.
  bool make(std::string_view target) {
    name_ = temporary_pattern(target, path_separators);
    if (name_.empty()) {
      return false;
    }
    file_ = create_temporary(name_);
    if (file_ == no_file) {
      name_.clear();
      return false;
    }
    return true;
  }
  // The open file, between `make` and `write_and_close`.
  SystemFile file() const { return file_; }
  bool write_and_close(std::span<const std::uint8_t> bytes) {
    return detail::write_and_close(std::exchange(file_, no_file), bytes);
  }
  // Makes the file `target`.
  bool commit(const PathName &target) {
    if (!replace_with_temporary(name_, target)) {
      return false;
    }
    name_.clear();
    return true;
  }
  // Removes the file, if it is still there.
  void discard() {
    if (file_ != no_file) {
      close_file(std::exchange(file_, no_file));
    }
    if (!name_.empty()) {
      remove_temporary(name_);
      name_.clear();
    }
  }

private:
  PathName name_;
  SystemFile file_ = no_file;
};

// The program's own stream that the file `found` is, if it is one: the messages and the level
// then share it in order.
std::optional<StandardStream> standard_stream_of(const FileFacts &found) {
  if (!found.identity) {
    return std::nullopt;
  }
  for (const StandardStream stream : {StandardStream::output, StandardStream::error}) {
    if (identity_of(stream) == found.identity) {
      return stream;
    }
  }
  return std::nullopt;
}

// The bytes go to a temporary file beside the file `name` leads to, which then replaces it.
bool replace(const char *name, const FileFacts &old, std::span<const std::uint8_t> bytes) {
  const std::optional<PathName> target = final_target(name, old);
  if (!target) {
    return false;
  }
  const InterruptCleanup cleanup;
  TemporaryFile temporary;
  if (!temporary.make(*target)) {
    return false;
  }
  take_attributes(temporary.file(), old.kind == FileKind::missing ? nullptr : &old);
  if (!temporary.write_and_close(bytes)) {
    return false;
  }
  if (before_replace_hook != nullptr) {
    before_replace_hook();
  }
  return temporary.commit(*target);
}

} // namespace

void set_before_replace_hook(void (*hook)()) {
  before_replace_hook = hook;
}

// By hand: a library's find_last_of searches the separators once for every character.
std::size_t directory_size(std::string_view name, std::string_view separators) {
  if (separators.size() == 1) {
    // POSIX's one separator: a plain search backwards.
    const std::size_t last = name.rfind(separators.front());
    return last == std::string_view::npos ? 0 : last + 1;
  }
  for (std::size_t size = name.size(); size > 0; --size) {
    for (const char separator : separators) {
      if (name[size - 1] == separator) {
        return size;
      }
    }
  }
  return 0;
}

PathName temporary_pattern(std::string_view target, std::string_view separators) {
  constexpr std::string_view suffix = ".XXXXXX";
  const std::size_t dir = directory_size(target, separators);
  // Put together in place: appending checks the room at every step.
  PathName pattern(target.size() + 1 + suffix.size(), '.');
  if (pattern.empty()) {
    return pattern;
  }
  char *const out = std::copy(target.begin(), target.begin() + dir, pattern.data()) + 1;
  std::copy(suffix.begin(), suffix.end(), std::copy(target.begin() + dir, target.end(), out));
  return pattern;
}

} // namespace detail

bool write_output_file(const char *name, std::span<const std::uint8_t> bytes, const char *input) {
  using namespace detail;
  const FileFacts old = look_at(name);
  if (old.kind == FileKind::unreachable || old.kind == FileKind::directory) {
    return false;
  }
  // A name that does not exist is no other file.
  if (input != nullptr && old.identity && old.identity == identity_at(input)) {
    return false;
  }
  prepare_to_write();
  // Before anything else: a regular file that is the program's own stream is written through
  // it, in place, after the messages that came first.
  if (const std::optional<StandardStream> stream = standard_stream_of(old)) {
    return write_to(*stream, bytes);
  }
  if (old.kind == FileKind::device) {
    return write_in_place(name, bytes);
  }
  // A file its owner has made read-only is not replaced behind their back.
  if (old.kind == FileKind::regular && !old.writable) {
    return false;
  }
  return replace(name, old, bytes);
}

} // namespace vostrane
