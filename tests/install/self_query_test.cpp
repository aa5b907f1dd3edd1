// --help, -h and --version as the only argument, for the three programs: the text on
// standard output, exit status 0, nothing touched; any other command line runs as usual.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_command.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using velnor::test_support::TempDir;

std::string program_path(const std::string& name) {
  if (name == "velnor") return VELNOR_PROGRAM;
  if (name == "quillet") return QUILLET_PROGRAM;
  return OSTREL_PROGRAM;
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program in `work` as the leader of a session of its own (no controlling
// terminal), with standard input empty, on the simulated board with the virtual clock.
// Standard output goes to `out_file` when it is given, else it is captured.
Outcome run_program(const std::string& name, const std::vector<std::string>& args,
                const fs::path& work, const std::string& out_file = "") {
  TempDir streams;
  const std::string out_path = out_file.empty() ? (streams / "out").string() : out_file;
  const std::string err_path = (streams / "err").string();
  std::vector<std::string> words{program_path(name)};
  words.insert(words.end(), args.begin(), args.end());
  const velnor::test_support::ChildCommand command(
      std::move(words), velnor::test_support::child_environment({"VELNOR_BOARD=sim:clock=virtual"}),
      work.string(), 60);

  const pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    ::setsid();
    command.exec_with_files("/dev/null", out_path.c_str(), err_path.c_str());
  }
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0) {
  }
  Outcome result;
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  if (out_file.empty()) result.out = streams.read("out");
  result.err = streams.read("err");
  return result;
}

std::set<std::string> names_in(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory))
    names.insert(entry.path().filename().string());
  return names;
}

const char* const programs[] = {"velnor", "quillet", "ostrel"};

TEST(SelfQuery, HelpAndVersionAnswerAndTouchNothing) {
  for (const std::string program : programs) {
    for (const std::string word : {"--help", "-h", "--version"}) {
      SCOPED_TRACE(program + " " + word);
      // Everything a run would take up is there: the port, a HEX file of that name.
      TempDir work;
      work.write("velnor.cfg", "1");
      work.write(word + ".hex", ":00000001FF\n");
      const auto before = names_in(work.path());
      const Outcome run = run_program(program, {word}, work.path());
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(names_in(work.path()), before);
      if (word == "--version") {
        EXPECT_EQ(run.out, program + " " VELNOR_VERSION "\n");
      } else {
        EXPECT_TRUE(run.out.starts_with("Usage: " + program + "\n") ||
                    run.out.starts_with("Usage: " + program + " "))
            << run.out;
        EXPECT_NE(run.out.find("see man " + program + "\n"), std::string::npos) << run.out;
        for (const char* variable : {"VELNOR_BOARD", "VELNOR_TRACE", "VELNOR_TIMING"})
          EXPECT_EQ(run.out.find(variable) != std::string::npos, program != "ostrel") << variable;
      }
    }
  }
}

TEST(SelfQuery, TextThatCannotBeWrittenIsAFailure) {
  for (const std::string program : programs) {
    TempDir work;
    const Outcome run = run_program(program, {"--version"}, work.path(), "/dev/full");
    EXPECT_EQ(run.status, 1) << program;
    EXPECT_NE(run.err.find("standard output"), std::string::npos) << program << run.err;
  }
}

// Only the word alone is a query: with more words the programs go by their own rules.
TEST(SelfQuery, OtherCommandLinesRunAsUsual) {
  TempDir work;
  const Outcome quillet = run_program("quillet", {"--help", "x"}, work.path());
  EXPECT_EQ(quillet.status, 1);
  EXPECT_NE(quillet.err.find("Correct syntax for this program is"), std::string::npos);
  const Outcome ostrel = run_program("ostrel", {"--help", "x"}, work.path());
  EXPECT_EQ(ostrel.status, 1);
  EXPECT_NE(ostrel.out.find("Correct syntax for this program is"), std::string::npos);
  work.write("-hx.hex", ":0100000042BD\n:00000001FF\n");
  EXPECT_EQ(run_program("ostrel", {"-hx"}, work.path()).status, 0);
  EXPECT_EQ(work.read("-hx.bin"), "\x42");
}

}  // namespace
