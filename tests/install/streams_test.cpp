// The three programs started with standard input, output or error closed: what was
// meant for the closed stream goes nowhere, never into a file the program opens next
// (the image it reads out, the results log, ostrel's binary).
#include <gtest/gtest.h>

#include <string>

#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace {

using velnor::test_support::TempDir;

struct StreamCase {
  const char* name;
  const char* command;  // run by the shell in the test's folder; $V and $O the programs
  int status;
  const char* file;     // a file the run writes
  const char* starts;   // how that file starts
  const char* never;    // text that must not be in it
};

TEST(Streams, AClosedStandardStreamTakesNoneOfTheFilesWritten) {
  const StreamCase cases[] = {
      {"velnor read, standard error closed", "$V read out.hex --yes 2>&-", 0, "out.hex",
       ":10000000", "velnor"},
      {"velnor read --json, standard output closed", "$V read out.hex --yes --json >&-", 0,
       "out.hex", ":10000000", "{"},
      {"velnor read, all three closed", "$V read out.hex --yes <&- >&- 2>&-", 0, "out.hex",
       ":10000000", "velnor"},
      {"a production run's log, standard error and output closed",
       "$V program image.bin --repeat --count 2 --yes --json --log log.csv 2>&- >&-", 0,
       "log.csv", "time,chip,", "velnor"},
      {"ostrel's listing, standard output closed", "$O blink >&-", 0, "blink.bin", "\x02",
       "Conversion"},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("velnor.cfg", "1");
    dir.write("image.bin", "\x01\x02");
    dir.write("blink.hex", ":03000000020006F5\n:00000001FF\n");
    const velnor::test_support::ShellRun run = velnor::test_support::run_shell(
        "cd '" + dir.path().string() + "' && V='" VELNOR_PROGRAM "' && O='" OSTREL_PROGRAM
        "' && VELNOR_BOARD=sim:clock=virtual,chip=2051,state=chip.state && export "
        "VELNOR_BOARD && { " + c.command + "; } </dev/null >/dev/null 2>/dev/null; echo $?");
    EXPECT_EQ(run.output, std::to_string(c.status) + "\n");
    const std::string written = dir.read(c.file);
    EXPECT_TRUE(written.starts_with(c.starts)) << written.substr(0, 200);
    EXPECT_EQ(written.find(c.never), std::string::npos) << written.substr(0, 400);
  }
}

}  // namespace
