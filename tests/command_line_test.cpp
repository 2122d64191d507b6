// Runs the built program on files in a fresh directory and checks its exact output, its exit
// status and everything it leaves on disk.
#include "level_fixture.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
using fixture::Bytes;

const std::string banner = "\nFrimlets level converter by Zelvorquin\n"
                           "======================================\n\n";
const std::string usage = "Usage: Vostrane *.83p *.8xp\nOr:    Vostrane *.8xp *.83p\n";
const std::string name_too_long = "ERROR! Max 8 chars allowed in filenames!\n";
const std::string cannot_open = "Can not open the file!\n";
const std::string incomplete = "The level file is incomplete!\n";
const std::string cannot_make = "File can not be made!\n";
const std::string converted = "Level successfully converted!\n";

const fixture::Level sample_level{{'D', 'E', 'M'}, fixture::level_pattern(31, 5)};
const Bytes ti83 = fixture::ti83_file(sample_level);
const Bytes plus = fixture::ti83_plus_file(sample_level);

Bytes cut(const Bytes &file, std::size_t size) {
  return {file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size)};
}
Bytes text(std::string_view s) {
  return {s.begin(), s.end()};
}
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// Every entry below a directory: a file by its content, a link by its target, a directory by
// a mark.
using Tree = std::map<std::string, std::string>;

Tree snapshot(const fs::path &dir) {
  Tree tree;
  for (const auto &entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(entry.path(), dir).string();
    if (entry.is_symlink()) {
      tree[name] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      tree[name] = "directory";
    } else {
      const Bytes content = test_files::read_file(entry.path());
      tree[name] = std::string(content.begin(), content.end());
    }
  }
  return tree;
}

struct Outcome {
  int status = -1;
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

// Runs the program in `dir` with the given arguments, under another name than its own. A
// file size limit, where given, makes writes to files beyond it fail as on a full disk; the
// program's output goes through pipes, which the limit does not touch.
Outcome run_program(const fs::path &dir, const std::vector<std::string> &args,
                    std::optional<rlim_t> file_size_limit = std::nullopt) {
  std::vector<std::string> words{"lvlconv"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);

  int out[2];
  int err[2];
  if (pipe(out) != 0 || pipe(err) != 0) {
    return {};
  }
  const pid_t pid = fork();
  if (pid == 0) {
    if (dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0 || chdir(dir.c_str()) != 0) {
      _exit(127);
    }
    close(out[0]);
    close(err[0]);
    if (file_size_limit) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{*file_size_limit, *file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execv(VOSTRANE_PROGRAM, argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  Outcome outcome;
  outcome.out = read_all(out[0]); // the messages are far smaller than a pipe's buffer
  outcome.err = read_all(err[0]);
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  outcome.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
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
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  fs::path work_; // the program's working directory; nothing else is in it
};

// ---- Runs that fail: a message, status 1, and the directory exactly as it was ----

struct Failure {
  std::string name;
  std::function<void(const fs::path &)> setup;
  std::vector<std::string> args;
  std::string message; // after the banner
  std::optional<rlim_t> file_size_limit = std::nullopt;
};

void PrintTo(const Failure &failure, std::ostream *os) {
  *os << failure.name;
}

class FailingRun : public ProgramTest, public testing::WithParamInterface<Failure> {};

TEST_P(FailingRun, PrintsItsMessageAndLeavesEveryFileAsItWas) {
  GetParam().setup(work_);
  const Tree before = snapshot(work_);

  const Outcome outcome = run_program(work_, GetParam().args, GetParam().file_size_limit);

  EXPECT_EQ(outcome.out, banner + GetParam().message);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(snapshot(work_), before);
}

void nothing(const fs::path &) {}
std::function<void(const fs::path &)> files(std::map<std::string, Bytes> contents) {
  return [contents](const fs::path &dir) {
    for (const auto &[name, bytes] : contents) {
      fs::create_directories((dir / name).parent_path());
      test_files::write_file(dir / name, bytes);
    }
  };
}
std::function<void(const fs::path &)> with_link(std::function<void(const fs::path &)> setup,
                                                std::string link, std::string target, bool hard) {
  return [=](const fs::path &dir) {
    setup(dir);
    if (hard) {
      fs::create_hard_link(dir / target, dir / link);
    } else {
      fs::create_symlink(target, dir / link);
    }
  };
}

const Bytes old_output = text("an older file of the output's name\n");

INSTANTIATE_TEST_SUITE_P(
    Driver, FailingRun,
    testing::Values(
        Failure{"NoArguments", nothing, {}, usage},
        Failure{"OneArgument", files({{"a.83p", ti83}}), {"a.83p"}, usage},
        Failure{"ThreeArguments", files({{"a.83p", ti83}}), {"a.83p", "b.8xp", "c.8xp"}, usage},
        Failure{"InputNameOf13Characters",
                files({{"abcdefghi.83p", ti83}}),
                {"abcdefghi.83p", "b.8xp"},
                name_too_long},
        Failure{"OutputNameOf13Characters",
                files({{"a.83p", ti83}}),
                {"a.83p", "abcdefghi.8xp"},
                name_too_long},
        Failure{"DirectoryPartMakesItTooLong",
                files({{"subd/abc.83p", ti83}}),
                {"subd/abcd.83p", "b.8xp"},
                name_too_long},
        Failure{"MissingInput", nothing, {"none.83p", "b.8xp"}, cannot_open},
        Failure{"InputIsADirectory", files({{"d/x", ti83}}), {"d", "b.8xp"}, cannot_open},
        Failure{"EmptyInput", files({{"e.83p", {}}}), {"e.83p", "b.8xp"}, cannot_open},
        Failure{"OnlyWhitespace",
                files({{"w.83p", text(" \t\r\n\v\f")}}),
                {"w.83p", "b.8xp"},
                cannot_open},
        Failure{"OtherSignature",
                files({{"a.83p", concat({text("**TI82**"), cut(ti83, 1724)})}}),
                {"a.83p", "b.8xp"},
                cannot_open},
        Failure{"SignatureCutByWhitespace",
                files({{"a.83p", text("**TI8 3**")}}),
                {"a.83p", "b.8xp"},
                cannot_open},
        Failure{"LowerCaseSignature",
                files({{"a.83p", text("**ti83**")}}),
                {"a.83p", "b.8xp"},
                cannot_open},
        // An unknown kind letter ends the run without a word, as it always has.
        Failure{"UnknownKindLetter", files({{"a.83p", text("**TI83X*")}}), {"a.83p", "b.8xp"}, ""},
        Failure{"UnknownKindLetterKeepsOldOutput",
                files({{"a.83p", text("**TI83f*")}, {"b.8xp", old_output}}),
                {"a.83p", "b.8xp"},
                ""},
        Failure{"NoKindLetter", files({{"a.83p", text("**TI83  \n")}}), {"a.83p", "b.8xp"}, ""},
        Failure{
            "Ti83HeaderOnly", files({{"a.83p", cut(ti83, 55)}}), {"a.83p", "b.8xp"}, incomplete},
        Failure{"Ti83LastLevelByteMissing",
                files({{"a.83p", cut(ti83, 1721)}, {"b.8xp", old_output}}),
                {"a.83p", "b.8xp"},
                incomplete},
        Failure{"PlusLastLevelByteMissing",
                files({{"a.8xp", cut(plus, 1728)}, {"b.83p", old_output}}),
                {"a.8xp", "b.83p"},
                incomplete},
        // A TI-83 Plus file needs 7 bytes more than a TI-83 one.
        Failure{"PlusOfTi83Length",
                files({{"a.8xp", cut(plus, 1722)}}),
                {"a.8xp", "b.83p"},
                incomplete},
        Failure{"SameName", files({{"a.83p", ti83}}), {"a.83p", "a.83p"}, cannot_make},
        Failure{
            "SameFileOtherSpelling", files({{"a.83p", ti83}}), {"a.83p", "./a.83p"}, cannot_make},
        Failure{"SameFileThroughDirectory",
                files({{"d/a.83p", ti83}}),
                {"d/a.83p", "d/../d/a.83p"},
                cannot_make},
        Failure{"OutputIsHardLinkToInput",
                with_link(files({{"a.83p", ti83}}), "b.8xp", "a.83p", true),
                {"a.83p", "b.8xp"},
                cannot_make},
        Failure{"OutputIsSymlinkToInput",
                with_link(files({{"a.83p", ti83}}), "b.8xp", "a.83p", false),
                {"a.83p", "b.8xp"},
                cannot_make},
        Failure{"InputIsSymlinkToOutput",
                with_link(files({{"a.8xp", plus}}), "a.83p", "a.8xp", false),
                {"a.83p", "a.8xp"},
                cannot_make},
        Failure{
            "OutputDirectoryMissing", files({{"a.83p", ti83}}), {"a.83p", "no/b.8xp"}, cannot_make},
        Failure{"OutputIsADirectory",
                files({{"a.83p", ti83}, {"d/x", {}}}),
                {"a.83p", "d"},
                cannot_make},
        Failure{"FullDevice", files({{"a.83p", ti83}}), {"a.83p", "/dev/full"}, cannot_make},
        // The write stops part way: the partial file is removed.
        Failure{
            "WriteFailsPartWay", files({{"a.83p", ti83}}), {"a.83p", "b.8xp"}, cannot_make, 1000},
        Failure{"WriteFailsAtOnce", files({{"a.8xp", plus}}), {"a.8xp", "b.83p"}, cannot_make, 0}),
    [](const testing::TestParamInfo<Failure> &param_info) { return param_info.param.name; });

// ---- Runs that convert: the success message, status 0, and one file written ----

struct Conversion {
  std::string name;
  std::function<void(const fs::path &)> setup;
  std::string input;
  std::string output;
  Bytes expected;
};

void PrintTo(const Conversion &conversion, std::ostream *os) {
  *os << conversion.name;
}

class ConvertingRun : public ProgramTest, public testing::WithParamInterface<Conversion> {};

TEST_P(ConvertingRun, WritesExactlyTheOutputAndNothingElse) {
  GetParam().setup(work_);
  Tree expected = snapshot(work_);
  expected[GetParam().output] = std::string(GetParam().expected.begin(), GetParam().expected.end());

  const Outcome outcome = run_program(work_, {GetParam().input, GetParam().output});

  EXPECT_EQ(outcome.out, banner + converted);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(snapshot(work_), expected);
}

const Bytes long_old_output(5000, 'x');

INSTANTIATE_TEST_SUITE_P(
    Driver, ConvertingRun,
    testing::Values(
        Conversion{"Ti83ToPlus", files({{"a.83p", ti83}}), "a.83p", "b.8xp", plus},
        Conversion{"PlusToTi83", files({{"a.8xp", plus}}), "a.8xp", "b.83p", ti83},
        // The content decides the direction, never the names.
        Conversion{"Ti83ContentUnderPlusName", files({{"a.8xp", ti83}}), "a.8xp", "b.83p", plus},
        Conversion{"NamesOf12Characters", files({{"abcdefgh.83p", ti83}}), "abcdefgh.83p",
                   "abcdefgh.8xp", plus},
        Conversion{"ReplacesALongerOutput", files({{"a.8xp", plus}, {"b.83p", long_old_output}}),
                   "a.8xp", "b.83p", ti83},
        Conversion{"OutputInSubdirectory", files({{"a.83p", ti83}, {"d/keep", {}}}), "a.83p",
                   "d/b.8xp", plus},
        // What follows the last level byte is never read: neither the checksum nor anything after.
        Conversion{"IgnoresTheInputChecksumAndTrailingBytes",
                   files({{"a.83p", concat({cut(ti83, 1722), text("?!trailing bytes")})}}), "a.83p",
                   "b.8xp", plus},
        Conversion{"NeedsNoChecksum", files({{"a.8xp", cut(plus, 1729)}}), "a.8xp", "b.83p", ti83},
        // Whitespace before the signature and before the kind letter is skipped; the level is
        // then read from just after the letter.
        Conversion{"WhitespaceBeforeSignatureAndKindLetter",
                   files({{"a.83p", concat({text(" \t\r\n\v\f**TI83 \n"),
                                            Bytes(ti83.begin() + 6, ti83.end())})}}),
                   "a.83p", "b.8xp", plus},
        Conversion{
            "WhitespaceInPlusFile",
            files({{"a.8xp", concat({text("\n\n**TI83\t"), Bytes(plus.begin() + 6, plus.end())})}}),
            "a.8xp", "b.83p", ti83}),
    [](const testing::TestParamInfo<Conversion> &param_info) { return param_info.param.name; });

} // namespace
