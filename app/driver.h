#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

namespace vostrane {

/// The longest argument the program takes: an 8.3 file name and nothing more.
inline constexpr std::size_t max_argument_length = 12;

/// Where the converter's banner and messages go. Each text is out whole before `write` returns:
/// the output may be the same stream, and must come after them. A text that cannot be written
/// (the stream closed, a full disk) changes nothing: the exit status says what became of the files.
class Messages {
public:
  /// Writes `text`, whole and at once.
  virtual void write(std::string_view text) = 0;

protected:
  Messages() = default;
  Messages(const Messages &) = default;
  Messages &operator=(const Messages &) = default;
  ~Messages() = default;
};

/// Messages into a C stream, each flushed once written.
class StreamMessages final : public Messages {
public:
  /// Writes into `stream`, which the caller keeps open.
  explicit StreamMessages(std::FILE *stream) : stream_(stream) {}
  void write(std::string_view text) override;

private:
  std::FILE *stream_;
};

#ifndef _WIN32
/// Messages straight into a file descriptor with the system's own call: for a few texts, a C
/// stream's buffer and bookkeeping cost more than the writing.
class DescriptorMessages final : public Messages {
public:
  /// Writes into the open descriptor `fd`.
  explicit DescriptorMessages(int fd) : fd_(fd) {}
  void write(std::string_view text) override;

private:
  int fd_;
};
#endif

/// Runs the converter on a command line whose `argv[0]` is the program's name: converts the
/// level file named by the first argument into the other kind, under the name given by the
/// second. The banner and every message go to `messages`. Returns the exit status: 0 after a
/// conversion, 1 after any failure.
int run_converter(int argc, const char *const argv[], Messages &messages);

} // namespace vostrane
