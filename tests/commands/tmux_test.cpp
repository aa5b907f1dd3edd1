// velnor COMMAND on a real terminal: the power prompts wait for keys, and the progress bar
// is drawn in place on the terminal, never into a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/tmux_pane.h"

namespace velnor::commands {
namespace {

using CommandPane = test_support::TmuxPane;
using test_support::run;

TEST_F(CommandPane, PromptsWaitForKeysAndOnlyATerminalGetsTheBar) {
  test_support::TempDir dir;
  dir.write("image.bin", std::string(4096, '\x5A'));
  const std::string board = "sim:clock=virtual,chip=4051,state=" + (dir / "chip.state").string();
  // The command starts once the pane's output is being recorded.
  start("sh -c 'cd " + dir.path().string() + " && read go && export VELNOR_BOARD=" + board + " && " +
        VELNOR_PATH + " program image.bin --port 1; echo program-ended \\$?; " + VELNOR_PATH +
        " program image.bin --port 1 --yes 2>piped.txt; exec sh'");
  run(tmux_ + "pipe-pane -t pane 'cat > " + (dir / "pane.bytes").string() + "'");
  send("Enter");
  ASSERT_TRUE(at("Turn the power off and place the device in the socket. Press any key.", "k"))
      << capture();
  ASSERT_TRUE(at("Turn the power on. Press any key.", "k")) << capture();
  ASSERT_TRUE(at("Turn the power off and remove the device from the socket.", "k")) << capture();
  ASSERT_TRUE(wait_for_text("program-ended 0")) << capture();
  // Taken away once its loop is done: the result line follows the steps.
  EXPECT_NE(capture().find("Programming 4096 bytes\nVerifying\nvelnor program: passed"),
            std::string::npos)
      << capture();
  run(tmux_ + "pipe-pane -t pane");
  const std::string bytes = dir.read("pane.bytes");
  // Drawn in place, a tenth of a second of board time apart: percent, bytes, time left.
  const std::size_t bar = bytes.find("\r[###");
  ASSERT_NE(bar, std::string::npos) << bytes;
  const std::string drawn = bytes.substr(bar, bytes.find('\r', bar + 1) - bar);
  EXPECT_NE(drawn.find("%  "), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("/4096 bytes  "), std::string::npos) << drawn;
  EXPECT_NE(drawn.find(" s left\x1b[K"), std::string::npos) << drawn;
  // Standard error into a file: the same steps, no bar.
  ASSERT_TRUE(wait_for([&] { return dir.read("piped.txt").find("passed") != std::string::npos; }));
  const std::string piped = dir.read("piped.txt");
  EXPECT_EQ(piped.find('\r'), std::string::npos) << piped;
  EXPECT_EQ(piped.find("\x1b["), std::string::npos) << piped;
}

// The bar fits the terminal it is drawn on, a terminal resized while the run waits at a
// prompt included: each draw stays within the line, so none wraps onto a line of its own,
// and on a file with gaps it counts the bytes it says it programs up to 100 %.
TEST_F(CommandPane, TheBarFitsTheTerminalAfterAResize) {
  test_support::TempDir dir;
  // 3000 bytes to program among gaps of FF, which the chip is left with.
  std::string image(4096, '\xFF');
  for (std::size_t at = 0; at < 3000; ++at) image[at + (at / 1000) * 300] = '\x5A';
  dir.write("image.bin", image);
  const std::string board = "sim:clock=virtual,chip=4051,state=" + (dir / "chip.state").string();
  columns = 200;
  start("sh -c 'cd " + dir.path().string() + " && read go && VELNOR_BOARD=" + board + " " +
        VELNOR_PATH + " program image.bin --port 1; echo program-ended \\$?; exec sh'");
  run(tmux_ + "pipe-pane -t pane 'cat > " + (dir / "pane.bytes").string() + "'");
  send("Enter");
  ASSERT_TRUE(at("Turn the power off and place the device in the socket. Press any key.", "k"))
      << capture();
  ASSERT_TRUE(wait_for_text("Turn the power on. Press any key.")) << capture();
  run(tmux_ + "resize-window -t pane -x 40 -y 25");
  ASSERT_TRUE(wait_for([&] { return run(tmux_ + "display -p -t pane '#{pane_width}'") == "40\n"; }));
  send("k");
  // The line of 40 columns breaks the prompt after "device".
  ASSERT_TRUE(at("Turn the power off and remove the device", "k")) << capture();
  ASSERT_TRUE(wait_for_text("program-ended 0")) << capture();
  EXPECT_NE(capture().find("Programming 3000 bytes\nVerifying\nvelnor program: passed"),
            std::string::npos)
      << capture();
  run(tmux_ + "pipe-pane -t pane");
  const std::string bytes = dir.read("pane.bytes");
  // Each draw: from a carriage return to the clearing of the line's rest, on one line.
  std::vector<std::string> draws;
  for (std::size_t at = bytes.find('\r'); at != std::string::npos; at = bytes.find('\r', at + 1)) {
    const std::size_t end = bytes.find("\x1b[K", at);
    if (end == std::string::npos || end == at + 1) continue;
    const std::string drawn = bytes.substr(at + 1, end - at - 1);
    if (drawn.find('\n') == std::string::npos) draws.push_back(drawn);
  }
  ASSERT_FALSE(draws.empty()) << bytes;
  for (const std::string& drawn : draws) EXPECT_LT(drawn.size(), 40u) << drawn;
  const auto ended = std::find_if(draws.begin(), draws.end(), [](const std::string& d) {
    return d.find("100%  3000/3000 bytes") != std::string::npos;
  });
  EXPECT_NE(ended, draws.end()) << bytes;
}

// The lock bits' question takes y or n alone, and asks before the board is touched.
TEST_F(CommandPane, TheLockQuestionTakesYOrN) {
  test_support::TempDir dir;
  start("sh -c 'cd " + dir.path().string() + " && VELNOR_BOARD=sim:clock=virtual " + VELNOR_PATH +
        " lock both --port 1; echo lock-ended \\$?; exec sh'");
  ASSERT_TRUE(at("Program lock bit 1 and lock bit 2? (y/n)", "x")) << capture();
  send("n");
  ASSERT_TRUE(wait_for_text("lock-ended 2")) << capture();
  // An x typed before the program takes the terminal's keys one by one is echoed by the
  // terminal itself, then ignored as no answer.
  EXPECT_TRUE(std::regex_search(capture(),
                                std::regex(R"(\(y/n\) x?n\nvelnor lock: refused: not programmed: )"
                                           "the question was answered no")))
      << capture();
  EXPECT_FALSE(std::filesystem::exists(dir / "velnor-sim.chip"));
}

// - as the input, with standard input the keyboard: what is typed would be the image.
TEST_F(CommandPane, TheKeyboardIsNoImage) {
  test_support::TempDir dir;
  start("sh -c 'cd " + dir.path().string() + " && VELNOR_BOARD=sim:clock=virtual " + VELNOR_PATH +
        " program - --yes --port 1; echo program-ended \\$?; exec sh'");
  ASSERT_TRUE(wait_for_text("program-ended 2")) << capture();
  // The pane is 80 columns wide: the line's start.
  EXPECT_NE(capture().find("velnor program: refused: - reads the image from standard input"),
            std::string::npos)
      << capture();
  EXPECT_FALSE(std::filesystem::exists(dir / "velnor-sim.chip"));
}

}  // namespace
}  // namespace velnor::commands
