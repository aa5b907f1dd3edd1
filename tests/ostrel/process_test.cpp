// The real program as a process in a scratch directory: exit status and files on disk.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>

#include "tests/ostrel/worked_example.h"
#include "tests/support/blocked_in.h"
#include "tests/support/hex_record.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class OstrelProcess : public ::testing::Test {
 protected:
  void write(const std::string& name, const std::string& text) { scratch.write(name, text); }
  std::string read(const std::string& name) { return scratch.read(name); }

  // Runs ostrel in the scratch directory; returns its exit status, output in `out`.
  int ostrel(const std::string& arguments) { return ostrel_in_shell("", arguments); }

  // The same, after the shell commands in `setup`.
  int ostrel_in_shell(const std::string& setup, const std::string& arguments) {
    velnor::test_support::ShellRun run = velnor::test_support::run_shell(
        "cd '" + dir.string() + "' && " + setup + "'" OSTREL_PROGRAM "' " + arguments);
    out = std::move(run.output);
    return run.status;
  }

  velnor::test_support::TempDir scratch;
  const fs::path& dir = scratch.path();
  std::string out;
};

using velnor::ostrel::testing::worked_bin;
using velnor::ostrel::testing::worked_hex;

TEST_F(OstrelProcess, ConvertsAndListsOnStandardOutput) {
  write("PROG.hex", worked_hex);
  EXPECT_EQ(ostrel("PROG"), 0);
  EXPECT_EQ(read("PROG.bin"), worked_bin);
  EXPECT_TRUE(out.ends_with("\n00 0000 01 FF\nConversion complete.")) << out;
}

struct UnreadableInput {
  const char* name;
  std::string base;
  std::string reason;
};

TEST_F(OstrelProcess, AnUnreadableInputSaysWhyAndLeavesNoOutput) {
  fs::create_directory(dir / "FOLDER.hex");
  const std::string long_base(300, 'x');
  for (const UnreadableInput& c : {UnreadableInput{"missing", "PROG", "No such file or directory"},
                                   UnreadableInput{"directory", "FOLDER", "Is a directory"},
                                   UnreadableInput{"name too long", long_base,
                                                   "File name too long"}}) {
    EXPECT_EQ(ostrel(c.base), 1) << c.name;
    EXPECT_TRUE(out.ends_with("\nSource file not found\n" + c.base + ".hex: " + c.reason + "\n"))
        << c.name << ": " << out;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / (c.base.substr(0, 200) + ".bin"))));
  }
  EXPECT_FALSE(fs::exists(dir / "FOLDER.bin"));
}

// A folder, a FIFO or a device in the output's place is refused before any record, and
// stays as it was.
TEST_F(OstrelProcess, OutputThatCannotBeCreatedNamesTheReason) {
  write("PROG.hex", worked_hex);
  fs::create_directory(dir / "PROG.bin");
  EXPECT_EQ(ostrel("PROG"), 1);
  EXPECT_TRUE(out.ends_with("\nCannot create PROG.bin: Is a directory\n")) << out;

  write("PIPE.hex", worked_hex);
  ASSERT_EQ(::mkfifo((dir / "PIPE.bin").c_str(), 0644), 0);
  EXPECT_EQ(ostrel("PIPE"), 1);
  EXPECT_TRUE(out.ends_with("\nCannot create PIPE.bin: It is a FIFO, not a regular file\n")) << out;
  EXPECT_TRUE(fs::is_fifo(dir / "PIPE.bin"));

  write("NULL.hex", worked_hex);
  fs::create_symlink("/dev/null", dir / "NULL.bin");
  EXPECT_EQ(ostrel("NULL"), 0) << "a link is replaced itself, whatever it points to";
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "NULL.bin")));
}

// Odd outputs: a name near the folder's limit is converted whenever the name itself fits
// (its temporary is shortened to fit), and a file made read-only is not replaced, by
// root neither.
TEST_F(OstrelProcess, OutputsNearTheNameLimitOrReadOnly) {
  struct Case {
    std::string base;
    bool read_only;
    std::string ending;  // of the output
  };
  const auto limit = static_cast<std::size_t>(::pathconf(dir.c_str(), _PC_NAME_MAX));
  const Case cases[] = {
      {std::string(244, 'n'), false, "\nConversion complete."},
      {std::string(limit - 4, 'm'), false, "\nConversion complete."},
      {"PROG", true, "\nCannot create PROG.bin: Permission denied\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base.size());
    write(c.base + ".hex", worked_hex);
    if (c.read_only) {
      write(c.base + ".bin", "old");
      fs::permissions(dir / (c.base + ".bin"), fs::perms::owner_read | fs::perms::group_read);
    }
    EXPECT_EQ(ostrel(c.base), c.read_only ? 1 : 0);
    EXPECT_TRUE(out.ends_with(c.ending)) << out.substr(out.size() > 200 ? out.size() - 200 : 0);
    EXPECT_EQ(read(c.base + ".bin"), c.read_only ? "old" : worked_bin);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2)
        << "no temporary file left behind";
    fs::remove(dir / (c.base + ".hex"));
    fs::remove(dir / (c.base + ".bin"));
  }
}

// Ctrl-C while ostrel waits on its input, its output's temporary made: the temporary
// goes, the old output stays, and the status is 130.
TEST_F(OstrelProcess, StopWhileWaitingOnInputLeavesNoTemporary) {
  ASSERT_EQ(::mkfifo((dir / "PROG.hex").c_str(), 0644), 0);
  write("PROG.bin", "old output");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, STDOUT_FILENO);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::signal(SIGINT, SIG_DFL);
    ::alarm(120);  // a run that waits for ever ends all the same
    ::execl(OSTREL_PROGRAM, OSTREL_PROGRAM, "PROG", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Read and write, so that opening it does not wait for ostrel; one record, no end.
  const int input = ::open((dir / "PROG.hex").c_str(), O_RDWR);
  ASSERT_GE(input, 0);
  const std::string record = ":03000000020010EB\n";
  ASSERT_EQ(::write(input, record.data(), record.size()), static_cast<ssize_t>(record.size()));
  ASSERT_TRUE(velnor::test_support::wait_blocked_in(child, SYS_read));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3)
      << "the output's temporary is there";
  ::kill(child, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(input);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_EQ(read("PROG.bin"), "old output");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2)
      << "no temporary file left behind";
}

const std::string refused_hex = ":03000000020010EB\r\n:02000800fe00f9\r\n:00000001FF\r\n";

// NAME.bin as a link: the output replaces the link, or a refused input removes it; what
// the link points to is never written, truncated or created.
TEST_F(OstrelProcess, OutputNamedByALinkNeverChangesItsTarget) {
  write("other.txt", "someone else's file");
  struct Target {
    const char* name;
    const char* points_to;
  };
  for (const Target& target : {Target{"its own input", "PROG.hex"},
                               Target{"another file", "other.txt"},
                               Target{"a missing file", "missing.txt"}}) {
    for (const bool good : {true, false}) {
      SCOPED_TRACE(std::string(target.name) + (good ? ", good input" : ", refused input"));
      const std::string hex = good ? worked_hex : refused_hex;
      write("PROG.hex", hex);
      fs::remove(dir / "PROG.bin");
      fs::create_symlink(target.points_to, dir / "PROG.bin");
      EXPECT_EQ(ostrel("PROG"), good ? 0 : 1) << out;
      EXPECT_EQ(read("PROG.hex"), hex);
      EXPECT_EQ(read("other.txt"), "someone else's file");
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "missing.txt")));
      const fs::file_status bin = fs::symlink_status(dir / "PROG.bin");
      if (good) {
        EXPECT_TRUE(fs::is_regular_file(bin));
        EXPECT_EQ(read("PROG.bin"), worked_bin);
      } else {
        EXPECT_FALSE(fs::exists(bin));
      }
    }
  }
  // PROG.hex and other.txt: the last run's link is gone, and no temporary file is left.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

TEST_F(OstrelProcess, ReplacedOutputKeepsItsMode) {
  write("PROG.hex", worked_hex);
  write("PROG.bin", "old");
  fs::permissions(dir / "PROG.bin", fs::perms::owner_read | fs::perms::owner_write |
                                        fs::perms::group_read);
  EXPECT_EQ(ostrel("PROG"), 0);
  EXPECT_EQ(read("PROG.bin"), worked_bin);
  EXPECT_EQ(fs::status(dir / "PROG.bin").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A file size limit refuses writes as a full disk does: a 2000-byte output fails only when
// it is flushed at the end, a 64 KB one part way. Either way no part of it is left, and
// neither is the old output.
TEST_F(OstrelProcess, FullDiskAtTheEndAndPartWay) {
  std::string big;
  for (unsigned address = 0; address < 0x10000; address += 0x100) {
    big += velnor::test_support::hex_record(static_cast<std::uint16_t>(address), {});
    big += "\n";
  }
  big += ":01FFFF000001\n:00000001FF\n";
  write("MID.hex", ":0107CF00AA7F\n:00000001FF\n");
  write("BIG.hex", big);
  for (const std::string name : {"MID", "BIG"}) {
    write(name + ".bin", "old output");
    // ostrel ignores the size limit's signal, which so turns into a failed write.
    EXPECT_EQ(ostrel_in_shell("ulimit -f 1; ", name), 1) << name;
    EXPECT_TRUE(out.ends_with("\nInsufficient disk space on destination drive.\n")) << out;
    EXPECT_EQ(out.find("Conversion complete."), std::string::npos);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / (name + ".bin"))));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2)
      << "no temporary file left behind";
}

// The listing is lost, the image is not: stdout on a full disk, and stdout a pipe whose
// reader has gone.
TEST_F(OstrelProcess, AnUnwritableListingFailsButKeepsTheOutput) {
  write("PROG.hex", worked_hex);
  EXPECT_EQ(ostrel("PROG >/dev/full 2>err.txt"), 1);
  EXPECT_EQ(read("err.txt"),
            "\nostrel: the listing could not be written to standard output (No space left on "
            "device); PROG.bin is complete\n");
  EXPECT_EQ(read("PROG.bin"), worked_bin);

  fs::remove(dir / "PROG.bin");
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ::close(pipe_ends[0]);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipe_ends[1], STDOUT_FILENO);
    const int err = ::open((dir / "err.txt").c_str(), O_WRONLY | O_TRUNC);
    ::dup2(err, STDERR_FILENO);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execl(OSTREL_PROGRAM, OSTREL_PROGRAM, "PROG", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_ends[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(read("err.txt"),
            "\nostrel: the listing could not be written to standard output (Broken pipe); "
            "PROG.bin is complete\n");
  EXPECT_EQ(read("PROG.bin"), worked_bin);
}

}  // namespace
