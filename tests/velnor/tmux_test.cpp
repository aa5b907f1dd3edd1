// The kit on a real terminal: a small program on it runs in a detached tmux pane of 80 x 25,
// keys go in with send-keys and the pane is read back with capture-pane.
#include "tests/support/tmux_pane.h"

namespace {

using velnor::test_support::lines;

class KitPane : public velnor::test_support::TmuxPane {
 protected:
  // The menu entry whose line carries the bar.
  std::string highlighted() { return TmuxPaneOf::highlighted({"FIRST", "SECOND", "THIRD"}); }
};

TEST_F(KitPane, DrawsFrameMovesTheBarAndLeavesTheTerminalUsable) {
  start(KIT_DEMO_PATH "; echo demo-ended; exec sh");
  ASSERT_TRUE(wait_for([&] { return capture().find("THIRD ENTRY") != std::string::npos; }))
      << capture();

  const std::vector<std::string> screen = lines(capture());
  ASSERT_GE(screen.size(), 25u);
  EXPECT_EQ(screen[0].rfind("╔══Kit demo═", 0), 0u) << screen[0];
  EXPECT_NE(screen[0].find("═╗"), std::string::npos) << screen[0];
  EXPECT_EQ(screen[1].rfind("║", 0), 0u) << screen[1];
  EXPECT_EQ(screen[24].rfind("╚═", 0), 0u) << screen[24];
  EXPECT_NE(screen[24].find("╡VELNOR♦╞"), std::string::npos) << screen[24];
  EXPECT_NE(screen[2].find("   FIRST ENTRY"), std::string::npos) << screen[2];

  ASSERT_TRUE(wait_for([&] { return highlighted() == "FIRST"; })) << capture(true);
  send("Down");
  EXPECT_TRUE(wait_for([&] { return highlighted() == "SECOND"; })) << capture(true);
  send("Up");
  EXPECT_TRUE(wait_for([&] { return highlighted() == "FIRST"; })) << capture(true);
  send("Down Down Down");
  EXPECT_TRUE(wait_for([&] { return highlighted() == "THIRD"; })) << capture(true);
  // The pane's shell has no job control, so the kernel drops the stop of Ctrl-Z: the
  // program has to take the terminal straight back, or the next keys would wait for a
  // line end that never comes.
  send("C-z");
  send("Up");
  EXPECT_TRUE(wait_for([&] { return highlighted() == "SECOND"; })) << capture(true);
  send("Down");
  EXPECT_TRUE(wait_for([&] { return highlighted() == "THIRD"; })) << capture(true);
  send("Enter");
  ASSERT_TRUE(wait_for([&] { return capture().find("demo-ended") != std::string::npos; }))
      << capture();
  EXPECT_NE(capture().find("kit_demo chose 2"), std::string::npos) << capture();

  expect_terminal_usable();
}

// With its input redirected the program refuses to start rather than draw on the terminal
// and wait for keys that can never come.
TEST_F(KitPane, RefusesInputThatIsNoTerminal) {
  start(KIT_DEMO_PATH " </dev/null; echo demo-ended \\$?; exec sh");
  ASSERT_TRUE(wait_for([&] { return capture().find("demo-ended") != std::string::npos; }))
      << capture();
  EXPECT_NE(capture().find("velnor needs a terminal"), std::string::npos) << capture();
  EXPECT_NE(capture().find("demo-ended 1"), std::string::npos) << capture();
}

}  // namespace
