// The real velnor program in a tmux pane on the simulated board: start-up, the chip
// screens, a two-code key, the exit and the terminal afterwards; and a stop signal in the
// middle of PROGRAM CHIP on the real clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/tmux_pane.h"
#include "tests/velnor/menu_keys.h"

namespace velnor::app {
namespace {

namespace fs = std::filesystem;
using test_support::lines;
using test_support::run;
using testing::menu_keys;

template <class Base = ::testing::Test>
class VelnorPaneOf : public test_support::TmuxPaneOf<Base> {
 protected:
  // Runs velnor in `dir` with `environment` from a script, so no quoting gets in the way;
  // its pid goes to dir/pid, its standard error to dir/err.txt, and the pane says
  // "velnor-ended STATUS" afterwards and keeps a shell. `prefix` runs before velnor in
  // the same shell (a trap, say); `script_prefix` before everything in the script. The
  // script outlives a Ctrl-C or Ctrl-\\ typed for velnor (its trap is a command, which
  // velnor does not inherit as an ignored signal).
  void start_velnor(const std::string& environment, const std::string& prefix = "",
                    const std::string& script_prefix = "") {
    const std::string d = dir.path().string();
    dir.write("run.sh", "trap : INT QUIT\n" + script_prefix + "cd " + d + "\n" + "sh -c '" + prefix + "echo $$ > " +
                            d + "/pid; exec env " + environment + " " VELNOR_PATH " 2>" + d +
                            "/err.txt'\necho velnor-ended $? | tee " + d +
                            "/status\nexec sh\n");
    this->start("sh " + d + "/run.sh");
  }
  // The menu entry that carries the bar.
  std::string highlighted() {
    return test_support::TmuxPaneOf<Base>::highlighted(
        {"READ SIGNATURE", "BLANK CHECK", "PROGRAM CHIP", "QUIT TO DOS"});
  }
  // Through both power prompts to the main menu, the chip powered.
  bool to_main_menu() {
    return this->at("Turn the power off and place the device in the socket.", "k") &&
           this->at("Turn the power on. Press any key.", "k") &&
           this->wait_for([&] { return highlighted() == "READ SIGNATURE"; });
  }
  std::string sim_board(const std::string& options = "chip=2051,clock=virtual") const {
    return "VELNOR_BOARD=sim:" + options + ",state=" + (dir / "chip").string();
  }
  std::string traced() const { return " VELNOR_TRACE=" + (dir / "trace.txt").string(); }

  test_support::TempDir dir;
};

using VelnorRun = VelnorPaneOf<>;

TEST_F(VelnorRun, StartsReadsBlankChecksQuitsRestoresTheTerminal) {
  dir.write("velnor.cfg", "1");
  start_velnor("VELNOR_BOARD=sim:chip=4051,clock=virtual,state=" + (dir / "chip").string() +
               " VELNOR_TRACE=" + (dir / "run.vcd").string());
  ASSERT_TRUE(wait_for_text("velnor: simulated board, AT89C4051")) << capture();
  ASSERT_TRUE(at("Turn the power off and place the device in the socket. Press any key.", "k"))
      << capture();
  ASSERT_TRUE(at("Turn the power on. Press any key.", "k")) << capture();
  ASSERT_TRUE(wait_for_text("The selected printer port is LPT1:  0378H")) << capture();
  ASSERT_TRUE(wait_for([&] { return highlighted() == "READ SIGNATURE"; })) << capture(true);

  send("Enter");
  ASSERT_TRUE(wait_for_text("The device signature is  1Eh  41h")) << capture();
  ASSERT_TRUE(at("Device changed to 4051.", "k")) << capture();
  ASSERT_TRUE(wait_for_text("The current device 4051")) << capture();
  EXPECT_TRUE(wait_for([&] { return capture().find("Read signature bytes") == std::string::npos; }));

  send(menu_keys("READ SIGNATURE", "BLANK CHECK"));
  ASSERT_TRUE(wait_for_text("The chip is blank.")) << capture();
  EXPECT_NE(capture().find("4095"), std::string::npos) << capture();
  // An arrow at the closing prompt: its first code ends BLANK CHECK, its second moves the
  // menu down one entry.
  send("Down");
  ASSERT_TRUE(wait_for([&] { return highlighted() == "PROGRAM CHIP"; })) << capture(true);
  EXPECT_EQ(capture().find("Checking if chip is erased"), std::string::npos) << capture();

  send(menu_keys("PROGRAM CHIP", "QUIT TO DOS"));
  ASSERT_TRUE(wait_for_text("Turn the power off and remove the device from the socket.")) << capture();
  EXPECT_NE(capture().find("velnor for Linux: AT89C1051, AT89C2051 and AT89C4051 programmer"),
            std::string::npos);
  send("k");
  ASSERT_TRUE(wait_for_text("velnor-ended 0")) << capture();
  expect_terminal_usable();
  EXPECT_EQ(dir.read("err.txt"), "");
  // The trace named .vcd is a waveform: velnor hands its board the simulator's writer.
  EXPECT_EQ(dir.read("run.vcd").rfind("$version velnor trace $end\n", 0), 0u);
}

std::vector<std::string> bus_lines(const std::string& trace) {
  std::vector<std::string> result;
  for (const std::string& line : lines(trace))
    if (line.find(" outb ") != std::string::npos || line.find(" outw ") != std::string::npos ||
        line.find(" inb ") != std::string::npos)
      result.push_back(line.substr(line.find(' ') + 1));
  return result;
}

// The trace of a run on LPT1 ends with the chip's release, made once; standard error says
// the chip was released.
void expect_released_once(const std::string& trace, const std::string& err) {
  const std::vector<std::string> bus = bus_lines(trace);
  ASSERT_GE(bus.size(), 4u);
  // The last bus write: CTRL_RELEASE on port B, and nothing after it.
  EXPECT_EQ(std::vector<std::string>(bus.end() - 4, bus.end()),
            (std::vector<std::string>{"outb 0378 80", "outb 037a 0c", "outb 037a 0d",
                                      "outb 037a 0c"}));
  int releases = 0;
  for (std::size_t i = 0; i + 2 < bus.size(); ++i)
    if (bus[i] == "outb 0378 80" && bus[i + 2] == "outb 037a 0d") ++releases;
  EXPECT_EQ(releases, 1);
  EXPECT_NE(err.find("the chip was released"), std::string::npos) << err;
  EXPECT_NE(err.find("switched off"), std::string::npos) << err;
}

TEST_F(VelnorRun, SigtermInProgramChipReleasesItAndTheTerminal) {
  dir.write("velnor.cfg", "1");
  const fs::path source = fs::path(std::getenv("VELNOR_SOURCE_DIR")) / "examples" / "blink.hex";
  fs::copy_file(source, dir / "blink.hex");
  start_velnor("VELNOR_BOARD=sim:chip=2051,state=" + (dir / "chip").string() +
               " VELNOR_TRACE=" + (dir / "trace.txt").string());
  ASSERT_TRUE(at("Turn the power off and place the device in the socket.", "k")) << capture();
  ASSERT_TRUE(at("Turn the power on. Press any key.", "k")) << capture();
  ASSERT_TRUE(at("QUIT TO DOS", menu_keys("READ SIGNATURE", "LOAD HEX FILE"))) << capture();
  ASSERT_TRUE(at("blink.hex", "Enter")) << capture();
  ASSERT_TRUE(
      at("The current file loaded is blink.hex", menu_keys("LOAD HEX FILE", "PROGRAM CHIP")))
      << capture();
  // Well into the programming loop (the real clock: about a millisecond a byte at least).
  ASSERT_TRUE(wait_for([&] {
    for (const std::string& line : lines(capture())) {
      // The counter stands at the window's left edge, the half block.
      const std::size_t edge = line.find("\u258C");
      if (edge != std::string::npos && std::atoi(line.c_str() + edge + 3) >= 200) return true;
    }
    return false;
  })) << capture();
  run("kill -TERM $(cat " + (dir / "pid").string() + ")");
  ASSERT_TRUE(wait_for_text("velnor-ended 143")) << capture();
  expect_terminal_usable();

  expect_released_once(dir.read("trace.txt"), dir.read("err.txt"));
}

// Each stop signal at the main menu, the chip powered: 128 + N once the chip is released
// and the terminal given back. A second signal after the first changes nothing: the
// first one's end runs whole.
struct StopCase {
  const char* name;
  const char* keys;  // typed at the terminal, for tmux send-keys
  const char* kill;  // else sent with kill
  int status;
  friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
};

const StopCase stop_cases[] = {
    {"interrupt", "C-c", nullptr, 130},
    {"quit", "'C-\\'", nullptr, 131},
    {"hangup", nullptr, "HUP", 129},
    {"second_signal", "C-c 'C-\\'", nullptr, 130},
};

class VelnorStop : public VelnorPaneOf<::testing::TestWithParam<StopCase>> {};

TEST_P(VelnorStop, ReleasesChipAndTerminal) {
  dir.write("velnor.cfg", "1");
  start_velnor(sim_board() + traced());
  ASSERT_TRUE(to_main_menu()) << capture();
  if (GetParam().keys != nullptr) {
    send(GetParam().keys);
  } else {
    run(std::string("kill -") + GetParam().kill + " $(cat " + (dir / "pid").string() + ")");
  }
  ASSERT_TRUE(wait_for_text("velnor-ended " + std::to_string(GetParam().status))) << capture();
  expect_terminal_usable();
  expect_released_once(dir.read("trace.txt"), dir.read("err.txt"));
}

INSTANTIATE_TEST_SUITE_P(Signals, VelnorStop, ::testing::ValuesIn(stop_cases),
                         [](const ::testing::TestParamInfo<StopCase>& c) {
                           return std::string(c.param.name);
                         });

// With SIGHUP ignored (nohup), a terminal that goes away ends the run as a hang-up does,
// rather than leaving velnor to spin on its end of input.
TEST_F(VelnorRun, ATerminalGoneWithHangUpIgnoredEndsTheRun) {
  dir.write("velnor.cfg", "1");
  start_velnor(sim_board() + traced(), "", "trap \"\" HUP\n");
  ASSERT_TRUE(to_main_menu()) << capture();
  run(tmux_ + "kill-server");
  const bool ended = wait_for([&] { return fs::exists(dir / "status"); });
  if (!ended) run("kill -KILL $(cat " + (dir / "pid").string() + ")");
  ASSERT_TRUE(ended) << "velnor is still running";
  EXPECT_EQ(dir.read("status"), "velnor-ended 129\n");
  expect_released_once(dir.read("trace.txt"), dir.read("err.txt"));
}

// A write past the file size limit (here the trace's) fails as a write does: velnor goes
// on, says it at the end and exits 1, where SIGXFSZ would kill it with the terminal raw.
TEST_F(VelnorRun, AWritePastTheFileSizeLimitFailsTheRunAtItsEnd) {
  dir.write("velnor.cfg", "1");
  start_velnor(sim_board() + traced(), "ulimit -f 8; ");  // 4 KB; the state file fits
  ASSERT_TRUE(to_main_menu()) << capture();
  send(menu_keys("READ SIGNATURE", "BLANK CHECK"));
  ASSERT_TRUE(at("The chip is blank.", "k")) << capture();
  ASSERT_TRUE(wait_for([&] { return highlighted() == "BLANK CHECK"; })) << capture(true);
  send(menu_keys("BLANK CHECK", "QUIT TO DOS"));
  ASSERT_TRUE(at("Turn the power off and remove the device from the socket.", "k")) << capture();
  ASSERT_TRUE(wait_for_text("velnor-ended 1")) << capture();
  expect_terminal_usable();
  EXPECT_NE(dir.read("err.txt").find("the trace could not be written whole"), std::string::npos)
      << dir.read("err.txt");
}

TEST_F(VelnorRun, ASignalIgnoredAtStartStaysIgnored) {
  dir.write("velnor.cfg", "1");
  start_velnor("VELNOR_BOARD=sim:chip=2051,clock=virtual,state=" + (dir / "chip").string(),
               "trap \"\" INT; ");
  ASSERT_TRUE(at("Turn the power off and place the device in the socket.", "k")) << capture();
  ASSERT_TRUE(at("Turn the power on. Press any key.", "k")) << capture();
  ASSERT_TRUE(wait_for_text("QUIT TO DOS")) << capture();
  run("kill -INT $(cat " + (dir / "pid").string() + ")");
  send("Enter");  // READ SIGNATURE still answers
  ASSERT_TRUE(at("Device changed to 2051.", "k")) << capture();
  EXPECT_EQ(capture().find("velnor-ended"), std::string::npos) << capture();
}

TEST_F(VelnorRun, WithoutATerminalItSaysSoAndExits1) {
  const std::string out = run("cd " + dir.path().string() + " && " VELNOR_PATH
                              " </dev/null 2>&1; echo status $?");
  EXPECT_NE(out.find("velnor: velnor needs a terminal"), std::string::npos) << out;
  EXPECT_NE(out.find("status 1"), std::string::npos) << out;
}

// Started as root through sudo, velnor gives up root before anything else, with a command
// or without: when it cannot, it stops there, before the terminal, the trace or the
// board's state file.
TEST_F(VelnorRun, UnderSudoFailingToDropRootStopsBeforeAnything) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  for (const auto& [command, status] : {std::pair<std::string, std::string>{"", "status 1"},
                                        {" id", "status 3"}}) {
    const std::string out = run("cd " + dir.path().string() +
                                " && SUDO_UID=nobody SUDO_GID=65534 " + sim_board() + traced() +
                                " " VELNOR_PATH + command + " </dev/null 2>&1; echo status $?");
    EXPECT_NE(out.find("velnor: started as root with SUDO_UID=nobody"), std::string::npos)
        << out;
    EXPECT_NE(out.find(status), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(dir / "trace.txt")) << command;
    EXPECT_FALSE(fs::exists(dir / "chip")) << command;
  }
}

// The simulated chip's state cannot be written at the end: said after the terminal is
// given back, and the run is no success.
TEST_F(VelnorRun, ABoardWhoseEndOfRunFailsExits1) {
  dir.write("velnor.cfg", "1");
  fs::create_directory(dir / "sub");
  start_velnor("VELNOR_BOARD=sim:chip=2051,clock=virtual,state=" + (dir / "sub" / "chip").string());
  ASSERT_TRUE(at("Turn the power off and place the device in the socket.", "k")) << capture();
  ASSERT_TRUE(at("Turn the power on. Press any key.", "k")) << capture();
  ASSERT_TRUE(wait_for_text("QUIT TO DOS")) << capture();
  fs::remove_all(dir / "sub");
  send(menu_keys("READ SIGNATURE", "QUIT TO DOS"));
  ASSERT_TRUE(at("Turn the power off and remove the device from the socket.", "k")) << capture();
  ASSERT_TRUE(wait_for_text("velnor-ended 1")) << capture();
  const std::string err = dir.read("err.txt");
  EXPECT_NE(err.find("velnor: "), std::string::npos) << err;
  EXPECT_NE(err.find("sub"), std::string::npos) << err;
  expect_terminal_usable();
}

// A terminal made too small shows the size message and takes no keys; made large enough
// again, it shows the program where it was.
TEST_F(VelnorRun, ATerminalTooSmallWaitsUntilItIsLargeEnough) {
  dir.write("velnor.cfg", "1");
  start_velnor("VELNOR_BOARD=sim:clock=virtual,state=" + (dir / "chip").string());
  ASSERT_TRUE(at("Turn the power off and place the device in the socket. Press any key.", "k"))
      << capture();
  ASSERT_TRUE(at("Turn the power on. Press any key.", "k")) << capture();
  ASSERT_TRUE(wait_for([&] { return highlighted() == "READ SIGNATURE"; })) << capture(true);

  run(tmux_ + "resize-window -t pane -x 60 -y 20");
  ASSERT_TRUE(wait_for_text("at least 80 x 25")) << capture();
  send("Down");  // typed at the message: not for the program
  run(tmux_ + "resize-window -t pane -x 80 -y 25");
  ASSERT_TRUE(wait_for_text("PRESENT SETTINGS")) << capture();
  EXPECT_TRUE(wait_for([&] { return highlighted() == "READ SIGNATURE"; })) << capture(true);
  EXPECT_EQ(capture().find("at least 80 x 25"), std::string::npos) << capture();
}

}  // namespace
}  // namespace velnor::app
