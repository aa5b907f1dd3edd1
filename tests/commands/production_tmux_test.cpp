// A production run on a real terminal: the prompts pace it chip by chip, and Ctrl-C in
// the middle of a chip releases it, logs it as interrupted and gives the counts.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "sim/state_file.h"
#include "tests/commands/command_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_pane.h"

namespace velnor::commands {
namespace {

namespace fs = std::filesystem;
using ProductionPane = test_support::TmuxPane;
using test_support::run;

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

TEST_F(ProductionPane, CtrlCMidChipReleasesLogsItAndCounts) {
  test_support::TempDir dir;
  fs::create_directory(dir / "tray");
  for (const char* name : {"01", "02", "03"})
    sim::save_state(dir / "tray" / name, sim::ChipType::at89c2051,
                    sim::erased_contents(sim::ChipType::at89c2051));
  const std::string untouched = dir.read("tray/03");
  dir.write("image.bin", std::string(2048, '\x5A'));
  // Where chip 2 is programmed (after its erase pulse): the same run without its
  // prompts, on a tray of its own, says; the simulated board pauses there.
  test_support::TempDir reference;
  fs::create_directory(reference / "tray");
  for (const char* name : {"01", "02", "03"}) fs::copy_file(dir / "tray" / name, reference / "tray" / name);
  reference.write("image.bin", dir.read("image.bin"));
  testing::RunOptions traced;
  traced.board = "sim:clock=virtual,tray=tray";
  traced.trace = "trace.txt";
  ASSERT_EQ(testing::run_velnor(reference, {"program", "image.bin", "--repeat", "--count", "3",
                                            "--port", "1", "--yes"},
                                traced)
                .status,
            0);
  const std::uint64_t midway =
      testing::access_after(reference.read("trace.txt"), "delay 20", 2, 1000);
  const std::string d = dir.path().string();
  dir.write("run.sh", "trap : INT QUIT\ncd " + d +
                          "\nVELNOR_BOARD=sim:clock=virtual,tray=tray,pause=" +
                          std::to_string(midway) + " VELNOR_TRACE=trace.txt " + VELNOR_PATH +
                          " program image.bin --repeat --count 3 --port 1 --log run.csv\n"
                          "echo run-ended $?\nexec sh\n");

  const auto history = [&] { return run(tmux_ + "capture-pane -p -J -S - -t pane"); };
  const auto after = [&](const std::string& text, std::size_t times, const std::string& keys) {
    if (!wait_for([&] { return occurrences(history(), text) >= times; })) return false;
    send(keys);
    return true;
  };
  start("sh " + d + "/run.sh");
  const std::string place = "Turn the power off and place the device in the socket.";
  const std::string power_on = "Turn the power on. Press any key.";
  // Paused in chip 2's programming loop: Ctrl-C on the terminal, then the board goes on.
  const std::string paused = "velnor: simulated board: paused at bus access ";
  const bool paced = after(place, 1, "k") && after(power_on, 1, "k") &&
                     after("Press Enter for the next one, q to stop.", 1, "x") &&
                     after("Press Enter for the next one, q to stop.", 1, "Enter") &&
                     after(place, 2, "k") && after(power_on, 2, "k") &&
                     after(paused, 1, "C-c");
  if (paced) {
    const std::string pane = history();
    const std::size_t pid_at = pane.find("kill -CONT ", pane.find(paused));
    ASSERT_NE(pid_at, std::string::npos) << pane;
    ::kill(std::stoi(pane.substr(pid_at + 11)), SIGCONT);
  }
  const bool ended = wait_for([&] { return history().find("run-ended ") != std::string::npos; });
  if (!ended) run(tmux_ + "kill-server");
  ASSERT_TRUE(paced && ended) << history();

  const std::string pane = history();
  EXPECT_NE(pane.find("run-ended 130"), std::string::npos) << pane;
  // A key other than Enter or q at the prompt between chips is no answer.
  EXPECT_EQ(occurrences(pane, place), 2u) << pane;
  EXPECT_NE(pane.find("chip 1: passed  AT89C2051"), std::string::npos) << pane;
  EXPECT_NE(pane.find("chip 2: interrupted: stopped by signal 2 (Interrupt); the chip was "
                      "released"),
            std::string::npos)
      << pane;
  EXPECT_NE(pane.find("velnor program --repeat: 2 chips, 1 passed, 0 failed, 1 interrupted"),
            std::string::npos)
      << pane;
  const std::string log = dir.read("run.csv");
  EXPECT_NE(log.find(",1,image.bin,"), std::string::npos) << log;
  EXPECT_NE(log.find(",passed,"), std::string::npos) << log;
  EXPECT_NE(log.find(",interrupted,"), std::string::npos) << log;
  // The chip released last of all: port B's resting word.
  const std::string trace = dir.read("trace.txt");
  const std::size_t last = trace.rfind(" outb 0378 ");
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(trace.substr(last + 11, 2), "80") << trace.substr(last, 40);
  EXPECT_EQ(dir.read("tray/03"), untouched);
}

// Two boards on a terminal: each prompt names its board, a status line per board says
// what it waits for, and the number keys answer the boards, Enter the one that asked
// first. Each board takes one chip of the two at its start, whichever comes first.
TEST_F(ProductionPane, TwoBoardsEachAnsweredByItsNumberKey) {
  test_support::TempDir dir;
  for (const char* port : {"1", "2"}) {
    fs::create_directories(dir / "tray" / port);
    sim::save_state(dir / "tray" / port / "01", sim::ChipType::at89c2051,
                    sim::erased_contents(sim::ChipType::at89c2051));
  }
  dir.write("image.bin", std::string(512, '\x5A'));
  const std::string d = dir.path().string();
  dir.write("run.sh", "cd " + d + "\nVELNOR_BOARD=sim:clock=virtual,tray=tray " + VELNOR_PATH +
                          " program image.bin --repeat --count 2 --port 1 --port 2 --log "
                          "run.csv\necho run-ended $?\nexec sh\n");
  const auto history = [&] { return run(tmux_ + "capture-pane -p -J -S - -t pane"); };
  const auto shown = [&] { return run(tmux_ + "capture-pane -p -t pane"); };
  const auto after = [&](const std::string& text, const std::string& keys) {
    if (!wait_for([&] { return history().find(text) != std::string::npos; })) return false;
    send(keys);
    return true;
  };
  start("sh " + d + "/run.sh");
  const std::string place = ": Turn the power off and place the device in the socket.";
  const bool both_wait = wait_for([&] {
    const std::string pane = shown();
    return pane.find("LPT1" + place) != std::string::npos &&
           pane.find("LPT2" + place) != std::string::npos &&
           pane.find("  waits for key 1") != std::string::npos &&
           pane.find("  waits for key 2") != std::string::npos;
  });
  // One key at a time: a burst of keys is taken as one key's sequence.
  const bool paced = both_wait && after("LPT2" + place, "2") &&
                     after("LPT2: Turn the power on. Press any key.", "1") &&
                     after("LPT1: Turn the power on. Press any key.", "2") &&
                     after("LPT2: Checking the board", "1") &&
                     after("LPT1: Turn the power off and remove the device", "") &&
                     after("LPT2: Turn the power off and remove the device", "Enter") &&
                     wait_for([&] { return occurrences(shown(), "  waits for key ") == 1; });
  send("Enter");
  const bool ended = wait_for([&] { return history().find("run-ended ") != std::string::npos; });
  const std::string pane = history();
  if (!ended) run(tmux_ + "kill-server");
  ASSERT_TRUE(paced && ended) << pane;
  EXPECT_NE(pane.find("run-ended 0"), std::string::npos) << pane;
  for (const char* board : {"LPT1", "LPT2"}) {
    const std::size_t line = pane.find(std::string(board) + ": chip ");
    ASSERT_NE(line, std::string::npos) << pane;
    EXPECT_EQ(pane.substr(line + 13, 20), " passed  AT89C2051  ") << pane;
  }
  EXPECT_NE(pane.find("velnor program --repeat: 2 chips, 2 passed, 0 failed"), std::string::npos)
      << pane;
  EXPECT_NE(pane.find("  LPT2: 1 chip, 1 passed, 0 failed"), std::string::npos) << pane;
  // The status lines are gone once the run has ended.
  EXPECT_EQ(shown().find("waits for key"), std::string::npos) << shown();
}

}  // namespace
}  // namespace velnor::commands
