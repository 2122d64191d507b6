// Runs the built program on files in a fresh directory and checks its exact output, its exit
// status and everything it leaves on disk.
//
// VOSTRANE_PROGRAM in the environment names another build of the program to run, and
// VOSTRANE_LAUNCHER a program to run it with: the Windows build is checked under Wine this way.
// A program whose name ends in ".exe" is taken for a Windows program: its messages end in
// CR LF, and the cases that need POSIX (devices, file size limits, signals, modes, and links
// that Wine does not show as they are) are left out of the tables, as are those that need root
// when the tests run as another user; the test program says so when it starts. Wine shows a
// Windows program the links of the file system followed, as Windows follows its own.
#include "level_fixture.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using fixture::after_token;
using fixture::Bytes;
using fixture::concat;
using fixture::cut;
using fixture::text;

std::string from_environment(const char *name, const char *fallback) {
  const char *value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

const std::string program = from_environment("VOSTRANE_PROGRAM", VOSTRANE_PROGRAM);
const std::string launcher = from_environment("VOSTRANE_LAUNCHER", "");
const bool windows_program = program.size() > 4 && program.substr(program.size() - 4) == ".exe";

// A message as the program prints it: on Windows, standard output is a text stream.
std::string line_ends(std::string text) {
  if (!windows_program) {
    return text;
  }
  std::string converted;
  for (const char c : text) {
    if (c == '\n') {
      converted += '\r';
    }
    converted += c;
  }
  return converted;
}

const std::string banner = "\nFrimlets level converter by Zelvorquin\n"
                           "======================================\n\n";
const std::string usage = "Usage: Vostrane *.83p *.8xp\nOr:    Vostrane *.8xp *.83p\n";
const std::string name_too_long = "ERROR! Max 8 chars allowed in filenames!\n";
const std::string cannot_open = "Can not open the file!\n";
const std::string incomplete = "The level file is incomplete!\n";
const std::string cannot_make = "File can not be made!\n";
const std::string converted = "Level successfully converted!\n";
// The calculator's word for what the file holds, then the rest.
std::string other_file(const std::string &kind) {
  return "The file is another calculator file (" + kind + "), not a level!\n";
}
const std::string group_with_other = "The group holds something that is not a level: ";
const std::string group_incomplete = "The group file is incomplete: it ends in ";
const std::string damaged = "The file is damaged: its lengths do not add up at ";

const fixture::Level sample_level{{'D', 'E', 'M'}, fixture::level_pattern(31, 5)};
const Bytes ti83 = fixture::ti83_file(sample_level);
const Bytes plus = fixture::ti83_plus_file(sample_level);
const Bytes old_output = {'a', 'n', ' ', 'o', 'l', 'd', 'e', 'r', ' ', 'f', 'i', 'l', 'e', '\n'};

// Group files, and other calculator files, built from the layout as the fixture builds levels.
Bytes level_section(bool for_plus, char suffix) {
  const fixture::Level level{{'C', '0', static_cast<std::uint8_t>(suffix)},
                             fixture::level_pattern(static_cast<unsigned>(suffix), 1)};
  return fixture::data_section(for_plus ? fixture::ti83_plus_file(level)
                                        : fixture::ti83_file(level));
}
Bytes group_of(bool for_plus, std::vector<Bytes> sections) {
  return fixture::calculator_file(for_plus, sections);
}
const Bytes ti83_group = group_of(
    false, {level_section(false, 'A'), level_section(false, 'B'), level_section(false, 'C')});
const Bytes plus_group =
    group_of(true, {level_section(true, 'A'), level_section(true, 'B'), level_section(true, 'C')});
const Bytes long_program =
    fixture::variable(false, 0x05, "ZTETRIS", concat({{0x69, 0x0B}, Bytes(2921, 0x3F)}));
const Bytes appvar_file = fixture::calculator_file(
    true, {fixture::variable(true, 0x15, "SAVES", concat({text("MYDATA"), Bytes(3000, 0x42)}))});
const Bytes list_file = fixture::calculator_file(
    false, {fixture::variable(false, 0x01, "\x5D\x00", concat({{0x02, 0x00}, Bytes(18, 0x00)}))});

// Every entry below a directory: a file by its owner, group, permission bits and content, a
// link by its target, a directory by its permission bits. Owners and bits are left out for a
// Windows program.
using Tree = std::map<std::string, std::string>;

// Who owns a file, and its permission bits.
struct Attributes {
  uid_t owner = 0;
  gid_t group = 0;
  unsigned mode = 0;
};

Attributes attributes_of(const struct stat &st) {
  return {st.st_uid, st.st_gid, static_cast<unsigned>(st.st_mode & 07777U)};
}

// Permission bits as an entry starts with them: octal, then a space.
std::string mode_text(unsigned mode) {
  if (windows_program) {
    return "";
  }
  std::ostringstream text;
  text << std::oct << mode << ' ';
  return text.str();
}

// A file's owner and group, then its permission bits: "uid:gid mode ".
std::string attributes_text(const Attributes &attributes) {
  if (windows_program) {
    return "";
  }
  return std::to_string(attributes.owner) + ":" + std::to_string(attributes.group) + " " +
         mode_text(attributes.mode);
}

Attributes attributes_of(const fs::path &path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return attributes_of(st);
}

// A file's content in a few words: the fixture files by name, anything else by its size and
// a hash of every byte, so that a failure shows what differs without pages of bytes.
std::string describe(const Bytes &content) {
  if (content == ti83) {
    return "the TI-83 file";
  }
  if (content == plus) {
    return "the TI-83 Plus file";
  }
  if (content == old_output) {
    return "the old output";
  }
  std::uint64_t hash = 14695981039346656037U;
  for (const std::uint8_t byte : content) {
    hash = (hash ^ byte) * 1099511628211U;
  }
  std::ostringstream description;
  description << content.size() << " bytes, FNV-1a " << std::hex << hash;
  return description.str();
}

std::string file_entry(const Attributes &attributes, const Bytes &content) {
  return attributes_text(attributes) + describe(content);
}

Tree snapshot(const fs::path &dir) {
  Tree tree;
  for (const auto &entry : fs::recursive_directory_iterator(dir)) {
    // Lexically: `fs::relative` would follow a link to the name of its target.
    const std::string name = entry.path().lexically_relative(dir).string();
    if (entry.is_symlink()) {
      tree[name] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_fifo()) {
      tree[name] = mode_text(attributes_of(entry.path()).mode) + "FIFO";
    } else if (entry.is_directory()) {
      tree[name] = mode_text(attributes_of(entry.path()).mode) + "directory";
    } else {
      tree[name] = file_entry(attributes_of(entry.path()), test_files::read_file(entry.path()));
    }
  }
  return tree;
}

struct Outcome {
  int status = -1; // the exit status, or -1 if the program ended otherwise
  int signal = 0;  // the signal that ended it, if one did
  std::string out;
  std::string err;
};

std::string read_all(int fd) {
  std::string all;
  char chunk[4096];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) {
    all.append(chunk, static_cast<std::size_t>(n));
  }
  close(fd);
  return all;
}

// How the program is started, besides its arguments.
struct RunOptions {
  // A file size limit makes writes to files beyond it fail as on a full disk; the program's
  // output goes through pipes, which the limit does not touch.
  std::optional<rlim_t> file_size_limit = std::nullopt;
  // Whether SIGXFSZ is ignored when the program starts (otherwise it has its default action).
  bool ignore_file_size_signal = true;
  // Another signal ignored when the program starts, as under nohup; 0 for none.
  int ignored_signal = 0;
  mode_t umask = 022;
  // Run as an unprivileged user, so that permission bits bind even when the tests run as root.
  bool unprivileged = false;
  // Standard output goes to this file of the work directory instead of a pipe, as after
  // `> NAME` in a shell (or `>> NAME` when `append_to_stdout_file`).
  const char *stdout_file = nullptr;
  bool append_to_stdout_file = false;
  // The stream that `stdout_file` takes: 1, or 2 for standard error (`2> NAME`).
  int redirected_stream = 1;
};

// Runs the held build instead, and calls this with its pid once its temporary file is complete.
using WhileHeld = std::function<void(pid_t)>;

constexpr uid_t nobody = 65534;

// Runs the program in `dir` with the given arguments, under another name than its own.
Outcome run_program(const fs::path &dir, const std::vector<std::string> &args,
                    const RunOptions &options = {}, const WhileHeld &while_held = nullptr) {
  std::vector<std::string> words;
  std::string path = program;
  if (while_held) {
    path = VOSTRANE_HELD_PROGRAM;
    words.push_back("lvlconv");
  } else if (!launcher.empty()) {
    path = launcher;
    words = {launcher, program};
  } else {
    words.push_back("lvlconv");
  }
  if (options.unprivileged && geteuid() == 0) {
    // The build tree may be out of that user's reach: run a copy beside the work directory.
    const fs::path copy = dir.parent_path() / "lvlconv";
    fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms(0755));
    path = copy.string();
  }
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);

  int out[2];
  int err[2];
  int held[2];
  if (pipe(out) != 0 || pipe(err) != 0 || pipe(held) != 0) {
    return {};
  }
  const pid_t pid = fork();
  if (pid == 0) {
    if (dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0 || dup2(held[1], 3) < 0 ||
        chdir(dir.c_str()) != 0) {
      _exit(127);
    }
    if (options.stdout_file != nullptr) {
      const int flags = O_WRONLY | O_CREAT | (options.append_to_stdout_file ? O_APPEND : O_TRUNC);
      const int fd = open(options.stdout_file, flags, 0644);
      if (fd < 0 || dup2(fd, options.redirected_stream) < 0) {
        _exit(127);
      }
      close(fd);
    }
    for (const int fd : {out[0], out[1], err[0], err[1], held[0], held[1]}) {
      if (fd > 3) {
        close(fd);
      }
    }
    signal(SIGXFSZ, options.ignore_file_size_signal ? SIG_IGN : SIG_DFL);
    if (options.ignored_signal != 0) {
      signal(options.ignored_signal, SIG_IGN);
    }
    if (options.file_size_limit) {
      const rlimit limit{*options.file_size_limit, *options.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    umask(options.umask);
    if (options.unprivileged && geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) {
      _exit(127);
    }
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  close(held[1]);
  if (while_held) {
    char byte = 0;
    if (read(held[0], &byte, 1) == 1) {
      while_held(pid);
    }
  }
  close(held[0]);
  Outcome outcome;
  outcome.out = read_all(out[0]); // the messages are far smaller than a pipe's buffer
  outcome.err = read_all(err[0]);
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  outcome.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  outcome.signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
  return outcome;
}

class ProgramTest : public testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vostrane-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    work_ = root_ / "work";
    fs::create_directory(work_);
    // Open to the unprivileged user of some cases, like a user's own directory.
    fs::permissions(root_, fs::perms(0755));
    fs::permissions(work_, fs::perms(0777));
  }
  void TearDown() override {
    // Directories a case made read-only would keep their files.
    for (const auto &entry : fs::recursive_directory_iterator(root_)) {
      if (!entry.is_symlink() && entry.is_directory()) {
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
      }
    }
    fs::remove_all(root_);
  }

  fs::path root_;
  fs::path work_; // the program's working directory; nothing else is in it
};

using MakeFiles = std::function<void(const fs::path &)>;

void nothing(const fs::path &) {}
MakeFiles files(std::map<std::string, Bytes> contents) {
  return [contents](const fs::path &dir) {
    for (const auto &[name, bytes] : contents) {
      fs::create_directories((dir / name).parent_path());
      test_files::write_file(dir / name, bytes);
      fs::permissions(dir / name, fs::perms(0644));
    }
  };
}
MakeFiles with_link(MakeFiles setup, std::string link, std::string target, bool hard) {
  return [=](const fs::path &dir) {
    setup(dir);
    if (hard) {
      fs::create_hard_link(dir / target, dir / link);
    } else {
      fs::create_symlink(target, dir / link);
    }
  };
}
// A relative path of `count` directories, each name 200 characters long.
std::string deep_directories(int count) {
  std::string path;
  for (int i = 0; i < count; ++i) {
    path += std::string(199, static_cast<char>('a' + i % 26)) + "d/";
  }
  return path;
}
// `name` is the first of `count` links, each leading to the next ("name.1", "name.2", ...),
// the last to `target`.
MakeFiles link_chain(MakeFiles setup, std::string name, int count, std::string target) {
  return [=](const fs::path &dir) {
    setup(dir);
    for (int i = 0; i < count; ++i) {
      const std::string from = i == 0 ? name : name + "." + std::to_string(i);
      const std::string to = i + 1 == count ? target : name + "." + std::to_string(i + 1);
      fs::create_symlink(to, dir / from);
    }
  };
}
MakeFiles with_owner(MakeFiles setup, std::string name, uid_t owner, gid_t group) {
  return [=](const fs::path &dir) {
    setup(dir);
    ASSERT_EQ(lchown((dir / name).c_str(), owner, group), 0);
  };
}
MakeFiles with_mode(MakeFiles setup, std::string name, unsigned mode) {
  return [=](const fs::path &dir) {
    setup(dir);
    fs::permissions(dir / name, fs::perms(mode));
  };
}

// Shows a row of a table by its name.
template <typename Row>
requires requires(const Row &row) {
  row.name;
}
void PrintTo(const Row &row, std::ostream *os) {
  *os << row.name;
}

// Names each test of a table after its row.
struct RowName {
  template <typename Row> std::string operator()(const testing::TestParamInfo<Row> &info) const {
    return info.param.name;
  }
};

// ---- Runs that fail: a message, status 1, and the directory exactly as it was ----

struct Failure {
  std::string name;
  MakeFiles setup;
  std::vector<std::string> args;
  std::string message; // after the banner
  RunOptions options = {};
  bool posix_only = false;
  bool windows_only = false;
  // The case itself puts something under the output name (or leaves it no directory), so
  // there is no room for an older output there.
  bool output_taken = false;
};

class FailingRun : public ProgramTest, public testing::WithParamInterface<Failure> {
protected:
  void check(const MakeFiles &setup) {
    const Failure &failure = GetParam();
    setup(work_);
    const Tree before = snapshot(work_);

    const Outcome outcome = run_program(work_, failure.args, failure.options);

    EXPECT_EQ(outcome.out, line_ends(banner + failure.message));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(snapshot(work_), before);
  }
};

TEST_P(FailingRun, PrintsItsMessageAndLeavesEveryFileAsItWas) {
  check(GetParam().setup);
}

// A name that differs from another only in letter case is the same name on Windows.
std::string lower_case(std::string name) {
  for (char &c : name) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return name;
}

// Whether a case leaves room for an older file under its output name.
bool has_room_for_old_output(const Failure &failure) {
  return failure.args.size() == 2 && !fs::path(failure.args[1]).is_absolute() &&
         lower_case(failure.args[0]) != lower_case(failure.args[1]) && !failure.output_taken;
}

// The same run with an older file already under the output name, on the cases that leave room
// for one: that file, too, stays exactly as it was.
class FailingRunOverOldOutput : public FailingRun {};

TEST_P(FailingRunOverOldOutput, LeavesAnOlderOutputAsItWas) {
  const Failure &failure = GetParam();
  check([&](const fs::path &dir) {
    failure.setup(dir);
    const fs::path output = dir / failure.args[1];
    std::error_code error;
    // A case that takes the output name must say so.
    ASSERT_FALSE(fs::exists(fs::symlink_status(output, error))) << "output_taken";
    ASSERT_TRUE(fs::is_directory(output.parent_path(), error)) << "output_taken";
    test_files::write_file(output, old_output);
    fs::permissions(output, fs::perms(0644));
  });
}

// The rows of a table that apply to the program under test: those needing POSIX are left out
// for a Windows program, those for Windows alone for any other, those needing root when the
// tests run as another user. What is left out is said once, on standard error.
template <typename Row> std::vector<Row> applicable(const char *table, std::vector<Row> rows) {
  std::vector<Row> kept;
  std::size_t left_out = 0;
  for (Row &row : rows) {
    bool applies = true;
    if constexpr (requires { row.posix_only; }) {
      applies = !(windows_program && row.posix_only);
    }
    if constexpr (requires { row.windows_only; }) {
      applies = applies && (windows_program || !row.windows_only);
    }
    if constexpr (requires { row.root_only; }) {
      applies = applies && (!row.root_only || (!windows_program && geteuid() == 0));
    }
    if (applies) {
      kept.push_back(std::move(row));
    } else {
      ++left_out;
    }
  }
  if (left_out > 0) {
    std::fprintf(stderr, "%s: %zu rows left out; they need %s\n", table, left_out,
                 windows_program ? "POSIX, or are for another system"
                                 : "root, or are for Windows alone");
  }
  return kept;
}

std::vector<Failure> with_room_for_old_output(std::vector<Failure> rows) {
  std::vector<Failure> kept;
  std::copy_if(rows.begin(), rows.end(), std::back_inserter(kept), has_room_for_old_output);
  return kept;
}

const std::vector<Failure> failures = applicable<Failure>(
    "FailingRun",
    {
        Failure{.name = "NoArguments", .setup = nothing, .args = {}, .message = usage},
        Failure{.name = "OneArgument",
                .setup = files({{"a.83p", ti83}}),
                .args = {"a.83p"},
                .message = usage},
        Failure{.name = "ThreeArguments",
                .setup = files({{"a.83p", ti83}}),
                .args = {"a.83p", "b.8xp", "c.8xp"},
                .message = usage},
        Failure{.name = "InputNameOf13Characters",
                .setup = files({{"abcdefghi.83p", ti83}}),
                .args = {"abcdefghi.83p", "b.8xp"},
                .message = name_too_long},
        Failure{.name = "OutputNameOf13Characters",
                .setup = files({{"a.83p", ti83}}),
                .args = {"a.83p", "abcdefghi.8xp"},
                .message = name_too_long},
        Failure{.name = "DirectoryPartMakesItTooLong",
                .setup = files({{"subd/abc.83p", ti83}}),
                .args = {"subd/abcd.83p", "b.8xp"},
                .message = name_too_long},
        Failure{.name = "MissingInput",
                .setup = nothing,
                .args = {"none.83p", "b.8xp"},
                .message = cannot_open},
        Failure{.name = "InputIsADirectory",
                .setup = files({{"d/x", ti83}}),
                .args = {"d", "b.8xp"},
                .message = cannot_open},
        Failure{.name = "EmptyInput",
                .setup = files({{"e.83p", {}}}),
                .args = {"e.83p", "b.8xp"},
                .message = cannot_open},
        Failure{.name = "OnlyWhitespace",
                .setup = files({{"w.83p", text(" \t\r\n\v\f")}}),
                .args = {"w.83p", "b.8xp"},
                .message = cannot_open},
        Failure{.name = "OtherSignature",
                .setup = files({{"a.83p", concat({text("**TI82**"), cut(ti83, 1724)})}}),
                .args = {"a.83p", "b.8xp"},
                .message = cannot_open},
        Failure{.name = "SignatureCutByWhitespace",
                .setup = files({{"a.83p", text("**TI8 3**")}}),
                .args = {"a.83p", "b.8xp"},
                .message = cannot_open},
        Failure{.name = "LowerCaseSignature",
                .setup = files({{"a.83p", text("**ti83**")}}),
                .args = {"a.83p", "b.8xp"},
                .message = cannot_open},
        // Bytes next to the whitespace set are not skipped before the signature...
        Failure{.name = "NulBeforeSignature",
                .setup = files({{"a.83p", concat({{0x00}, ti83})}}),
                .args = {"a.83p", "b.8xp"},
                .message = cannot_open},
        Failure{.name = "BackspaceBeforeSignature",
                .setup = files({{"a.83p", concat({{0x08}, ti83})}}),
                .args = {"a.83p", "b.8xp"},
                .message = cannot_open},
        Failure{.name = "ShiftOutBeforeSignature",
                .setup = files({{"a.83p", concat({{0x0E}, ti83})}}),
                .args = {"a.83p", "b.8xp"},
                .message = cannot_open},
        Failure{.name = "FileSeparatorBeforeSignature",
                .setup = files({{"a.83p", concat({{0x1C}, ti83})}}),
                .args = {"a.83p", "b.8xp"},
                .message = cannot_open},
        Failure{.name = "UnitSeparatorBeforeSignature",
                .setup = files({{"a.8xp", concat({{0x1F}, plus})}}),
                .args = {"a.8xp", "b.83p"},
                .message = cannot_open},
        Failure{.name = "NextLineBeforeSignature",
                .setup = files({{"a.83p", concat({{0x85}, ti83})}}),
                .args = {"a.83p", "b.8xp"},
                .message = cannot_open},
        Failure{.name = "NoBreakSpaceBeforeSignature",
                .setup = files({{"a.8xp", concat({{0xA0}, plus})}}),
                .args = {"a.8xp", "b.83p"},
                .message = cannot_open},
        // An unknown kind letter ends the run without a word, as it always has.
        Failure{.name = "UnknownKindLetter",
                .setup = files({{"a.83p", text("**TI83X*")}}),
                .args = {"a.83p", "b.8xp"},
                .message = ""},
        Failure{.name = "UnknownKindLetterKeepsOldOutput",
                .setup = files({{"a.83p", text("**TI83f*")}, {"b.8xp", old_output}}),
                .args = {"a.83p", "b.8xp"},
                .message = "",
                .output_taken = true},
        Failure{.name = "NoKindLetter",
                .setup = files({{"a.83p", text("**TI83  \n")}}),
                .args = {"a.83p", "b.8xp"},
                .message = ""},
        // ...nor before the kind letter.
        Failure{.name = "NulBeforeKindLetter",
                .setup = files({{"a.83p", after_token(concat({text("**TI83"), {0x00}}), ti83)}}),
                .args = {"a.83p", "b.8xp"},
                .message = ""},
        Failure{.name = "BackspaceBeforeKindLetter",
                .setup = files({{"a.83p", after_token(concat({text("**TI83"), {0x08}}), ti83)}}),
                .args = {"a.83p", "b.8xp"},
                .message = ""},
        Failure{.name = "ShiftOutBeforeKindLetter",
                .setup = files({{"a.8xp", after_token(concat({text("**TI83"), {0x0E}}), plus)}}),
                .args = {"a.8xp", "b.83p"},
                .message = ""},
        Failure{.name = "GroupSeparatorBeforeKindLetter",
                .setup = files({{"a.8xp", after_token(concat({text("**TI83"), {0x1D}}), plus)}}),
                .args = {"a.8xp", "b.83p"},
                .message = ""},
        Failure{.name = "RecordSeparatorBeforeKindLetter",
                .setup = files({{"a.83p", after_token(concat({text("**TI83"), {0x1E}}), ti83)}}),
                .args = {"a.83p", "b.8xp"},
                .message = ""},
        Failure{.name = "NextLineBeforeKindLetter",
                .setup = files({{"a.8xp", after_token(concat({text("**TI83"), {0x85}}), plus)}}),
                .args = {"a.8xp", "b.83p"},
                .message = ""},
        Failure{.name = "NoBreakSpaceBeforeKindLetter",
                .setup = files({{"a.83p", after_token(concat({text("**TI83"), {0xA0}}), ti83)}}),
                .args = {"a.83p", "b.8xp"},
                .message = ""},
        Failure{.name = "Ti83HeaderOnly",
                .setup = files({{"a.83p", cut(ti83, 55)}}),
                .args = {"a.83p", "b.8xp"},
                .message = incomplete},
        Failure{.name = "Ti83LastLevelByteMissing",
                .setup = files({{"a.83p", cut(ti83, 1721)}}),
                .args = {"a.83p", "b.8xp"},
                .message = incomplete},
        Failure{.name = "PlusLastLevelByteMissing",
                .setup = files({{"a.8xp", cut(plus, 1728)}}),
                .args = {"a.8xp", "b.83p"},
                .message = incomplete},
        // A TI-83 Plus file needs 7 bytes more than a TI-83 one.
        Failure{.name = "PlusOfTi83Length",
                .setup = files({{"a.8xp", cut(plus, 1722)}}),
                .args = {"a.8xp", "b.83p"},
                .message = incomplete},
        // Another calculator file is never cut down to a level, and a group is converted whole
        // or not at all.
        Failure{.name = "AppVar",
                .setup = files({{"a.8xv", appvar_file}}),
                .args = {"a.8xv", "b.83p"},
                .message = other_file("an AppVar")},
        Failure{.name = "ListOf80Bytes",
                .setup = files({{"a.83l", list_file}}),
                .args = {"a.83l", "b.8xp"},
                .message = other_file("a list")},
        Failure{.name = "LongProgram",
                .setup = files({{"a.83p", fixture::calculator_file(false, {long_program})}}),
                .args = {"a.83p", "b.8xp"},
                .message = other_file("a program")},
        Failure{.name = "PictureOfALevelsLength",
                .setup = files(
                    {{"a.8xp",
                      concat({cut(plus, 59), {0x07}, Bytes(plus.begin() + 60, plus.end())})}}),
                .args = {"a.8xp", "b.83p"},
                .message = other_file("a picture")},
        // A file that says nothing of what it holds.
        Failure{.name = "EmptyDataSection",
                .setup = files({{"a.83p", fixture::calculator_file(false, {})}}),
                .args = {"a.83p", "b.8xp"},
                .message = "The file is another calculator file, not a level!\n"},
        Failure{.name = "GroupWithAProgram",
                .setup =
                    files({{"a.83g", group_of(false, {level_section(false, 'A'), long_program})}}),
                .args = {"a.83g", "b.8xg"},
                .message = group_with_other + "entry 2, ZTETRIS!\n"},
        Failure{.name = "GroupWithAPolarEquation",
                .setup =
                    files({{"a.83g", group_of(false, {level_section(false, 'A'),
                                                      fixture::variable(false, 0x03, "\x5E\x40",
                                                                        {0x01, 0x00, 0x58})})}}),
                .args = {"a.83g", "b.8xg"},
                .message = group_with_other + "entry 2, r1!\n"},
        Failure{.name = "GroupOfOtherFiles",
                .setup = files({{"a.83g", group_of(false, {long_program, long_program})}}),
                .args = {"a.83g", "b.8xg"},
                .message = "The group holds no level, only other calculator files!\n"},
        Failure{.name = "Backup",
                .setup = files({{"a.83b", fixture::backup_file(false)}}),
                .args = {"a.83b", "b.8xp"},
                .message = other_file("a backup")},
        // One level under a data-section length one byte too high: a damaged file, not a group.
        Failure{.name = "LevelWithALengthOneTooHigh",
                .setup = files({{"a.83p", concat({cut(ti83, 53),
                                                  {0x84, 0x06},
                                                  Bytes(ti83.begin() + 55, ti83.end())})}}),
                .args = {"a.83p", "b.8xp"},
                .message = damaged + "entry 2!\n"},
        Failure{.name = "GroupCutShort",
                .setup = files({{"a.8xg", cut(plus_group, 55 + 1674 * 2 + 100)}}),
                .args = {"a.8xg", "b.83g"},
                .message = group_incomplete + "entry 3, NUROMC0C!\n"},
        Failure{.name = "GroupLongerThanItsLevels",
                .setup =
                    files({{"a.83g", concat({cut(ti83_group, 53),
                                             {0x8A, 0x13},
                                             Bytes(ti83_group.begin() + 55, ti83_group.end())})}}),
                .args = {"a.83g", "b.8xg"},
                .message = damaged + "entry 4!\n"},
        Failure{.name = "SameName",
                .setup = files({{"a.83p", ti83}}),
                .args = {"a.83p", "a.83p"},
                .message = cannot_make},
        Failure{.name = "SameFileOtherSpelling",
                .setup = files({{"a.83p", ti83}}),
                .args = {"a.83p", "./a.83p"},
                .message = cannot_make,
                .output_taken = true},
        Failure{.name = "SameFileThroughDirectory",
                .setup = files({{"d/a.83p", ti83}}),
                .args = {"d/a.83p", "d/../d/a.83p"},
                .message = cannot_make,
                .output_taken = true},
        Failure{.name = "OutputIsHardLinkToInput",
                .setup = with_link(files({{"a.83p", ti83}}), "b.8xp", "a.83p", true),
                .args = {"a.83p", "b.8xp"},
                .message = cannot_make,
                .output_taken = true},
        // Windows file names are not case-sensitive.
        Failure{.name = "SameFileInOtherCase",
                .setup = files({{"a.83p", ti83}}),
                .args = {"a.83p", "A.83P"},
                .message = cannot_make,
                .windows_only = true},
        Failure{.name = "OutputIsSymlinkToInput",
                .setup = with_link(files({{"a.83p", ti83}}), "b.8xp", "a.83p", false),
                .args = {"a.83p", "b.8xp"},
                .message = cannot_make,
                .output_taken = true},
        Failure{.name = "InputIsSymlinkToOutput",
                .setup = with_link(files({{"a.8xp", plus}}), "a.83p", "a.8xp", false),
                .args = {"a.83p", "a.8xp"},
                .message = cannot_make,
                .output_taken = true},
        Failure{.name = "OutputDirectoryMissing",
                .setup = files({{"a.83p", ti83}}),
                .args = {"a.83p", "no/b.8xp"},
                .message = cannot_make,
                .output_taken = true},
        Failure{.name = "OutputIsADirectory",
                .setup = files({{"a.83p", ti83}, {"d/x", {}}}),
                .args = {"a.83p", "d"},
                .message = cannot_make,
                .output_taken = true},
        // A file its owner made read-only is not replaced.
        Failure{.name = "ReadOnlyOutput",
                .setup = with_mode(files({{"a.83p", ti83}, {"b.8xp", old_output}}), "b.8xp", 0444),
                .args = {"a.83p", "b.8xp"},
                .message = cannot_make,
                .options = {.unprivileged = true},
                .posix_only = true,
                .output_taken = true},
        // Nor is a writable one where no temporary file can be made beside it: writing it in
        // place could leave it half old, half new (here a size limit stops such a write).
        Failure{.name = "WritableOutputInReadOnlyDirectory",
                .setup = with_mode(
                    with_mode(files({{"a.83p", ti83}, {"d/b.8xp", old_output}}), "d/b.8xp", 0666),
                    "d", 0555),
                .args = {"a.83p", "d/b.8xp"},
                .message = cannot_make,
                .options = {.file_size_limit = 1024, .unprivileged = true},
                .posix_only = true,
                .output_taken = true},
        Failure{.name = "NewOutputInReadOnlyDirectory",
                .setup = with_mode(files({{"a.83p", ti83}, {"d/x", {}}}), "d", 0555),
                .args = {"a.83p", "d/b.8xp"},
                .message = cannot_make,
                .options = {.unprivileged = true},
                .posix_only = true},
        Failure{.name = "FullDevice",
                .setup = files({{"a.83p", ti83}}),
                .args = {"a.83p", "/dev/full"},
                .message = cannot_make,
                .posix_only = true},
        // The write stops part way or at once: with SIGXFSZ ignored or at its default action,
        // the program reports it and leaves nothing behind.
        Failure{.name = "WriteFailsPartWay",
                .setup = files({{"a.83p", ti83}}),
                .args = {"a.83p", "b.8xp"},
                .message = cannot_make,
                .options = {.file_size_limit = 1000},
                .posix_only = true},
        Failure{.name = "WriteFailsPartWayUnderTheDefaultSignal",
                .setup = files({{"a.83p", ti83}}),
                .args = {"a.83p", "b.8xp"},
                .message = cannot_make,
                .options = {.file_size_limit = 1000, .ignore_file_size_signal = false},
                .posix_only = true},
        Failure{.name = "WriteFailsAtOnce",
                .setup = files({{"a.8xp", plus}}),
                .args = {"a.8xp", "b.83p"},
                .message = cannot_make,
                .options = {.file_size_limit = 0, .ignore_file_size_signal = false},
                .posix_only = true},
        // Through a symbolic link: neither the link nor its target changes.
        Failure{.name = "WriteFailsThroughASymbolicLink",
                .setup = with_link(files({{"a.83p", ti83}, {"old/b.8xp", old_output}}), "b.8xp",
                                   "old/b.8xp", false),
                .args = {"a.83p", "b.8xp"},
                .message = cannot_make,
                .options = {.file_size_limit = 1000, .ignore_file_size_signal = false},
                .posix_only = true,
                .output_taken = true},
        // A chain of links that never ends, or is longer than the system follows, leads
        // nowhere: every link stays as it was.
        Failure{.name = "OutputIsALinkToItself",
                .setup = with_link(files({{"a.83p", ti83}}), "lp", "lp", false),
                .args = {"a.83p", "lp"},
                .message = cannot_make,
                .output_taken = true},
        Failure{.name = "OutputIsALinkLoopThroughADirectory",
                .setup = with_link(
                    with_link(files({{"a.83p", ti83}, {"d/keep", {}}}), "b.8xp", "d/l", false),
                    "d/l", "../b.8xp", false),
                .args = {"a.83p", "b.8xp"},
                .message = cannot_make,
                .output_taken = true},
        // A link to a name so long (4,086 characters) that the temporary file beside it would
        // need a longer one than the system takes.
        Failure{.name = "OutputIsALinkTooLongForATemporaryFileBesideIt",
                .setup = with_link(files({{"a.83p", ti83}}), "b.8xp",
                                   deep_directories(20) + "t.8xp", false),
                .args = {"a.83p", "b.8xp"},
                .message = cannot_make,
                .posix_only = true,
                .output_taken = true},
        Failure{.name = "OutputIsAChainOf41Links",
                .setup = link_chain(files({{"a.83p", ti83}, {"t.8xp", old_output}}), "b.8xp", 41,
                                    "t.8xp"),
                .args = {"a.83p", "b.8xp"},
                .message = cannot_make,
                .output_taken = true},
    });

INSTANTIATE_TEST_SUITE_P(Driver, FailingRun, testing::ValuesIn(failures), RowName{});
INSTANTIATE_TEST_SUITE_P(Driver, FailingRunOverOldOutput,
                         testing::ValuesIn(with_room_for_old_output(failures)), RowName{});

// ---- Runs that convert: the success message, status 0, and one file written ----

struct Conversion {
  std::string name;
  MakeFiles setup;
  std::string input;
  std::string output;
  Bytes expected;
  RunOptions options = {};
  // The file that receives the output when `output` is a link to it.
  std::string written = "";
  bool posix_only = false;
  // Needs root: to give the old file another owner.
  bool root_only = false;
  bool windows_only = false;
};

class ConvertingRun : public ProgramTest, public testing::WithParamInterface<Conversion> {};

// The output takes the owner, group and permission bits of the file it replaces (but not its
// setuid, setgid or sticky bit); a new one belongs to the user who ran the program and gets 0666
// less the umask.
TEST_P(ConvertingRun, WritesExactlyTheOutputAndNothingElse) {
  const Conversion &conversion = GetParam();
  conversion.setup(work_);
  Tree expected = snapshot(work_);
  const std::string written = conversion.written.empty() ? conversion.output : conversion.written;
  struct stat old {};
  Attributes attributes =
      lstat((work_ / written).c_str(), &old) == 0
          ? attributes_of(old)
          : Attributes{geteuid(), getegid(),
                       0666U & ~static_cast<unsigned>(conversion.options.umask)};
  // Only the permission bits carry over: never setuid, setgid or sticky.
  attributes.mode &= 0777U;
  expected[written] = file_entry(attributes, conversion.expected);

  const Outcome outcome =
      run_program(work_, {conversion.input, conversion.output}, conversion.options);

  EXPECT_EQ(outcome.out, line_ends(banner + converted));
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(snapshot(work_), expected);
}

const Bytes long_old_output(5000, 'x');

INSTANTIATE_TEST_SUITE_P(
    Driver, ConvertingRun,
    testing::ValuesIn(applicable<Conversion>(
        "ConvertingRun",
        {
            Conversion{.name = "Ti83ToPlus",
                       .setup = files({{"a.83p", ti83}}),
                       .input = "a.83p",
                       .output = "b.8xp",
                       .expected = plus},
            Conversion{.name = "PlusToTi83",
                       .setup = files({{"a.8xp", plus}}),
                       .input = "a.8xp",
                       .output = "b.83p",
                       .expected = ti83},
            // The content decides the direction, never the names.
            Conversion{.name = "Ti83ContentUnderPlusName",
                       .setup = files({{"a.8xp", ti83}}),
                       .input = "a.8xp",
                       .output = "b.83p",
                       .expected = plus},
            Conversion{.name = "NamesOf12Characters",
                       .setup = files({{"abcdefgh.83p", ti83}}),
                       .input = "abcdefgh.83p",
                       .output = "abcdefgh.8xp",
                       .expected = plus},
            Conversion{.name = "ReplacesALongerOutput",
                       .setup = files({{"a.8xp", plus}, {"b.83p", long_old_output}}),
                       .input = "a.8xp",
                       .output = "b.83p",
                       .expected = ti83},
            // The current directory of drive Z:, where Wine keeps the whole file system.
            Conversion{.name = "DriveRelativeOutputName",
                       .setup = files({{"a.83p", ti83}}),
                       .input = "a.83p",
                       .output = "Z:b.8xp",
                       .expected = plus,
                       .written = "b.8xp",
                       .windows_only = true},
            Conversion{.name = "OutputInSubdirectory",
                       .setup = files({{"a.83p", ti83}, {"d/keep", {}}}),
                       .input = "a.83p",
                       .output = "d/b.8xp",
                       .expected = plus},
            // What follows the last level byte is never read: neither the checksum nor anything
            // after.
            Conversion{
                .name = "IgnoresTheInputChecksumAndTrailingBytes",
                .setup = files({{"a.83p", concat({cut(ti83, 1722), text("?!trailing bytes")})}}),
                .input = "a.83p",
                .output = "b.8xp",
                .expected = plus},
            Conversion{.name = "NeedsNoChecksum",
                       .setup = files({{"a.8xp", cut(plus, 1729)}}),
                       .input = "a.8xp",
                       .output = "b.83p",
                       .expected = ti83},
            // Whitespace before the signature and before the kind letter is skipped; the level is
            // then read from just after the letter.
            Conversion{.name = "WhitespaceBeforeSignatureAndKindLetter",
                       .setup = files({{"a.83p", concat({text(" \t\r\n\v\f**TI83 \n"),
                                                         Bytes(ti83.begin() + 6, ti83.end())})}}),
                       .input = "a.83p",
                       .output = "b.8xp",
                       .expected = plus},
            Conversion{.name = "WhitespaceInPlusFile",
                       .setup = files({{"a.8xp", concat({text("\n\n**TI83\t"),
                                                         Bytes(plus.begin() + 6, plus.end())})}}),
                       .input = "a.8xp",
                       .output = "b.83p",
                       .expected = ti83},
            Conversion{
                .name = "KeepsTheModeOfTheFileItReplaces",
                .setup = with_mode(files({{"a.83p", ti83}, {"b.8xp", old_output}}), "b.8xp", 0600),
                .input = "a.83p",
                .output = "b.8xp",
                .expected = plus,
                .posix_only = true},
            Conversion{
                .name = "DropsSetuidSetgidAndStickyBits",
                .setup = with_mode(files({{"a.83p", ti83}, {"b.8xp", old_output}}), "b.8xp", 07755),
                .input = "a.83p",
                .output = "b.8xp",
                .expected = plus,
                .posix_only = true},
            // 0666 less a umask that leaves the group writing.
            Conversion{.name = "NewOutputUnderAGroupUmask",
                       .setup = files({{"a.8xp", plus}}),
                       .input = "a.8xp",
                       .output = "b.83p",
                       .expected = ti83,
                       .options = {.umask = 002},
                       .posix_only = true},
            Conversion{.name = "NewOutputUnderAStrictUmask",
                       .setup = files({{"a.8xp", plus}}),
                       .input = "a.8xp",
                       .output = "b.83p",
                       .expected = ti83,
                       .options = {.umask = 077},
                       .posix_only = true},
            // A link stays a link; the file it leads to receives the level.
            Conversion{.name = "ThroughASymbolicLink",
                       .setup = with_link(files({{"a.83p", ti83}, {"t/old.8xp", old_output}}),
                                          "b.8xp", "t/old.8xp", false),
                       .input = "a.83p",
                       .output = "b.8xp",
                       .expected = plus,
                       .written = "t/old.8xp"},
            // (Wine hides a link that leads nowhere; Windows refuses one.)
            Conversion{.name = "ThroughADanglingSymbolicLink",
                       .setup = with_link(files({{"a.83p", ti83}, {"t/keep", {}}}), "b.8xp",
                                          "t/new.8xp", false),
                       .input = "a.83p",
                       .output = "b.8xp",
                       .expected = plus,
                       .written = "t/new.8xp",
                       .posix_only = true},
            // The output name gets a new file: another name of the old one keeps the old content.
            Conversion{.name = "OutputWithAnotherHardLink",
                       .setup = with_link(files({{"a.83p", ti83}, {"b.8xp", old_output}}), "c.8xp",
                                          "b.8xp", true),
                       .input = "a.83p",
                       .output = "b.8xp",
                       .expected = plus,
                       .posix_only = true},
            // A relative link is read from the link's own directory, and every link of a chain is
            // followed.
            Conversion{.name = "ThroughARelativeLinkInASubdirectory",
                       .setup = with_link(files({{"a.83p", ti83}, {"d/t.8xp", old_output}}),
                                          "d/b.8xp", "t.8xp", false),
                       .input = "a.83p",
                       .output = "d/b.8xp",
                       .expected = plus,
                       .written = "d/t.8xp"},
            Conversion{.name = "ThroughAChainOfThreeLinks",
                       .setup = with_link(with_link(with_link(files({{"a.83p", ti83},
                                                                     {"x/keep", {}},
                                                                     {"y/real.8xp", old_output}}),
                                                              "b.8xp", "x/l2", false),
                                                    "x/l2", "../y/l3", false),
                                          "y/l3", "real.8xp", false),
                       .input = "a.83p",
                       .output = "b.8xp",
                       .expected = plus,
                       .written = "y/real.8xp"},
            // (As many as Linux follows; Wine follows fewer.)
            Conversion{.name = "ThroughAChainOf40Links",
                       .setup = link_chain(files({{"a.83p", ti83}, {"t.8xp", old_output}}), "b.8xp",
                                           40, "t.8xp"),
                       .input = "a.83p",
                       .output = "b.8xp",
                       .expected = plus,
                       .written = "t.8xp",
                       .posix_only = true},
            // A name a little longer than 3,000 characters is still followed and replaced.
            Conversion{.name = "ThroughALinkToADeepDirectory",
                       .setup = with_link(files({{"a.83p", ti83},
                                                 {deep_directories(15) + "t.8xp", old_output}}),
                                          "b.8xp", deep_directories(15) + "t.8xp", false),
                       .input = "a.83p",
                       .output = "b.8xp",
                       .expected = plus,
                       .written = deep_directories(15) + "t.8xp",
                       .posix_only = true},
            Conversion{.name = "KeepsTheOwnerAndGroupOfTheFileItReplaces",
                       .setup = with_owner(files({{"a.83p", ti83}, {"b.8xp", old_output}}), "b.8xp",
                                           nobody, nobody),
                       .input = "a.83p",
                       .output = "b.8xp",
                       .expected = plus,
                       .posix_only = true,
                       .root_only = true},
        })),
    RowName{});

// A group of levels converts whole into a group of the other kind, and says how many levels.
TEST_F(ProgramTest, ConvertsAGroupOfLevelsWhole) {
  for (const auto &[input, expected] :
       {std::pair{ti83_group, plus_group}, std::pair{plus_group, ti83_group}}) {
    fs::remove_all(work_);
    fs::create_directory(work_);
    files({{"in.grp", input}})(work_);
    Tree expected_tree = snapshot(work_);
    expected_tree["out.grp"] = file_entry({geteuid(), getegid(), 0644}, expected);
    const Outcome outcome = run_program(work_, {"in.grp", "out.grp"});
    EXPECT_EQ(outcome.out, line_ends(banner + "3 levels successfully converted!\n"));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(snapshot(work_), expected_tree);
  }
}

// A conversion into a device writes to the device and leaves every file alone.
TEST_F(ProgramTest, WritesIntoADevice) {
  files({{"a.83p", ti83}})(work_);
  const Tree before = snapshot(work_);
  const Outcome outcome = run_program(work_, {"a.83p", windows_program ? "NUL" : "/dev/null"});
  EXPECT_EQ(outcome.out, line_ends(banner + converted));
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(snapshot(work_), before);
}

// An existing FIFO under the output name is written into, not replaced: whoever reads it
// gets the level, and it stays a FIFO.
TEST_F(ProgramTest, WritesIntoAnExistingFifo) {
  if (windows_program) {
    GTEST_SKIP() << "no FIFOs on Windows";
  }
  files({{"a.83p", ti83}})(work_);
  const fs::path fifo = work_ / "b.8xp";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const Tree before = snapshot(work_);
  // The reader holds the FIFO open for the whole run, as a program reading it would.
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t reader = fork();
  if (reader == 0) {
    close(pipe_fds[0]);
    const int in = open(fifo.c_str(), O_RDONLY);
    char chunk[4096];
    for (ssize_t n; in >= 0 && (n = read(in, chunk, sizeof chunk)) > 0;) {
      if (write(pipe_fds[1], chunk, static_cast<std::size_t>(n)) != n) {
        _exit(1);
      }
    }
    _exit(0);
  }
  close(pipe_fds[1]);
  const Outcome outcome = run_program(work_, {"a.83p", "b.8xp"});
  // A FIFO replaced by a file would leave the reader waiting for a writer for ever.
  for (int i = 0; i < 200 && waitpid(reader, nullptr, WNOHANG) == 0; ++i) {
    usleep(10000);
  }
  kill(reader, SIGKILL);
  waitpid(reader, nullptr, 0);
  const std::string received = read_all(pipe_fds[0]);
  EXPECT_EQ(outcome.out, line_ends(banner + converted));
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(Bytes(received.begin(), received.end()), plus);
  EXPECT_EQ(snapshot(work_), before);
}

// A conversion into the program's own standard output or standard error (a pipe here) writes
// the level into that stream, after the banner and before the message that follows it.
struct StreamOutput {
  std::string name;
  bool to_standard_error;
  bool posix_only = true;
};

class ConvertingIntoAStream : public ProgramTest,
                              public testing::WithParamInterface<StreamOutput> {};
// (A Windows program has none of these names.)
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ConvertingIntoAStream);

TEST_P(ConvertingIntoAStream, WritesTheLevelIntoItInOrder) {
  files({{"a.83p", ti83}})(work_);
  const Tree before = snapshot(work_);
  const Outcome outcome = run_program(work_, {"a.83p", GetParam().name});
  const std::string level(plus.begin(), plus.end());
  if (GetParam().to_standard_error) {
    EXPECT_EQ(outcome.out, banner + converted);
    EXPECT_EQ(outcome.err, level);
  } else {
    EXPECT_EQ(outcome.out, banner + level + converted);
    EXPECT_EQ(outcome.err, "");
  }
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(snapshot(work_), before);
}

INSTANTIATE_TEST_SUITE_P(Driver, ConvertingIntoAStream,
                         testing::ValuesIn(applicable<StreamOutput>("ConvertingIntoAStream",
                                                                    {
                                                                        {"/dev/stdout", false},
                                                                        {"/dev/fd/1", false},
                                                                        {"/dev/stderr", true},
                                                                        {"/dev/fd/2", true},
                                                                    })),
                         [](const testing::TestParamInfo<StreamOutput> &param_info) {
                           std::string name;
                           for (const char c : param_info.param.name) {
                             name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
                           }
                           return name;
                         });

// Standard output sent to a regular file, and that file named as the output: the level goes
// into it in place, between the banner and the message, after what it held when opened for
// appending. No other file is made.
struct RedirectedOutput {
  std::string name;
  bool append;
  // Standard error rather than standard output: the messages then go on as ever.
  bool standard_error = false;
  bool posix_only = true;
};

class ConvertingIntoRedirectedOutput : public ProgramTest,
                                       public testing::WithParamInterface<RedirectedOutput> {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ConvertingIntoRedirectedOutput);

TEST_P(ConvertingIntoRedirectedOutput, SharesTheFileWithTheMessages) {
  const RedirectedOutput &row = GetParam();
  files({{"a.83p", ti83}, {"log", old_output}})(work_);
  Tree expected = snapshot(work_);
  RunOptions options;
  options.stdout_file = "log";
  options.append_to_stdout_file = row.append;
  options.redirected_stream = row.standard_error ? 2 : 1;
  const Outcome outcome =
      run_program(work_, {"a.83p", row.standard_error ? "/dev/stderr" : "/dev/stdout"}, options);
  const Bytes before = row.append ? old_output : Bytes{};
  const Bytes logged = row.standard_error ? concat({before, plus})
                                          : concat({before, text(banner), plus, text(converted)});
  expected["log"] = file_entry(attributes_of(work_ / "log"), logged);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, row.standard_error ? banner + converted : "");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(snapshot(work_), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Driver, ConvertingIntoRedirectedOutput,
    testing::ValuesIn(applicable<RedirectedOutput>(
        "ConvertingIntoRedirectedOutput",
        {{"Truncated", false}, {"Appended", true}, {"StandardErrorAppended", true, true}})),
    RowName{});

#ifdef VOSTRANE_CLOSE_FAILS
// A write error that the system reports only when the file is closed (as on some network file
// systems) is still a failed write: for the temporary file, and for a device written in place.
// The dynamically linked held build runs with a library preloaded that makes that close fail;
// the hold is never reached.
struct CloseFailure {
  std::string name;
  std::string output;
  std::string fails_on; // what the name of the file whose close fails contains
};

class CloseFails : public ProgramTest, public testing::WithParamInterface<CloseFailure> {};

TEST_P(CloseFails, AFailureReportedOnlyAtCloseIsAFailedWrite) {
  if (windows_program) {
    GTEST_SKIP() << "needs POSIX";
  }
  files({{"a.83p", ti83}, {"b.8xp", old_output}})(work_);
  const Tree before = snapshot(work_);
  // (A sanitizer runtime wants to be loaded first; here it may not be.)
  const std::string asan_options = from_environment("ASAN_OPTIONS", "");
  setenv("LD_PRELOAD", VOSTRANE_CLOSE_FAILS, 1);
  setenv("VOSTRANE_CLOSE_FAILS_ON", GetParam().fails_on.c_str(), 1);
  setenv("ASAN_OPTIONS", (asan_options + ":verify_asan_link_order=0").c_str(), 1);
  bool held = false;
  const Outcome outcome = run_program(work_, {"a.83p", GetParam().output}, {}, [&](pid_t pid) {
    held = true;
    kill(pid, SIGTERM);
  });
  unsetenv("LD_PRELOAD");
  unsetenv("VOSTRANE_CLOSE_FAILS_ON");
  setenv("ASAN_OPTIONS", asan_options.c_str(), 1);

  EXPECT_FALSE(held);
  EXPECT_EQ(outcome.out, banner + cannot_make);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(snapshot(work_), before);
}

INSTANTIATE_TEST_SUITE_P(Driver, CloseFails,
                         testing::Values(CloseFailure{"TemporaryFile", "b.8xp", "/."},
                                         CloseFailure{"DeviceInPlace", "/dev/null", "/dev/null"}),
                         RowName{});
#endif

// ---- Signals while the temporary file exists ----

struct Interruption {
  std::string name;
  int signal;
  bool old_output;
  // Ignored from the start and sent first: it stays ignored, and `signal` ends the run.
  int ignored = 0;
};

class InterruptedRun : public ProgramTest, public testing::WithParamInterface<Interruption> {};

// The program is held with its temporary file complete; the signal removes that file and ends
// the process, and the output name keeps what it held.
TEST_P(InterruptedRun, RemovesItsTemporaryFileAndEndsWithTheSignal) {
  if (windows_program) {
    GTEST_SKIP() << "needs POSIX";
  }
  files({{"a.83p", ti83}})(work_);
  if (GetParam().old_output) {
    files({{"b.8xp", old_output}})(work_);
  }
  const Tree before = snapshot(work_);
  std::map<std::string, Bytes> seen_while_held;

  RunOptions options;
  options.ignored_signal = GetParam().ignored;
  const Outcome outcome = run_program(work_, {"a.83p", "b.8xp"}, options, [&](pid_t pid) {
    for (const auto &entry : fs::directory_iterator(work_)) {
      seen_while_held[entry.path().filename().string()] = test_files::read_file(entry.path());
    }
    if (GetParam().ignored != 0) {
      kill(pid, GetParam().ignored);
    }
    kill(pid, GetParam().signal);
  });

  EXPECT_EQ(outcome.signal, GetParam().signal);
  // The banner was out before the output was touched; nothing more.
  EXPECT_EQ(outcome.out, banner);
  EXPECT_EQ(snapshot(work_), before);
  // While held, the whole new file waited beside the output under a telling name.
  bool saw_temporary = false;
  for (const auto &[name, content] : seen_while_held) {
    if (name.rfind(".b.8xp.", 0) == 0 && name.size() == 13) {
      saw_temporary = true;
      EXPECT_EQ(content, plus);
    }
  }
  EXPECT_TRUE(saw_temporary);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, InterruptedRun,
    testing::Values(Interruption{"Interrupt", SIGINT, false},
                    Interruption{"InterruptOverOldOutput", SIGINT, true},
                    Interruption{"Terminate", SIGTERM, true}, Interruption{"HangUp", SIGHUP, true},
                    Interruption{"TerminateWithHangUpIgnored", SIGTERM, true, SIGHUP}),
    RowName{});

} // namespace
