// The terminal on a real terminal: a small program on it runs in a detached tmux pane of
// 80 x 25 under a given TERM and locale; keys go in with send-keys, which sends what a
// terminal sends for them, and the pane is read back with capture-pane.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/tmux_pane.h"

namespace {

using velnor::test_support::lines;
using velnor::test_support::run;

class KeyEcho : public velnor::test_support::TmuxPaneOf<::testing::TestWithParam<const char*>> {
 protected:
  void SetUp() override {
    TmuxPaneOf::SetUp();
    if (IsSkipped()) return;
    if (run(std::string("infocmp ") + GetParam() + " >/dev/null 2>&1 && echo known").empty())
      GTEST_SKIP() << "no terminfo entry for " << GetParam();
  }

  // Runs key_echo in the pane under the test's TERM and the locale given, then a shell.
  void start(const std::string& locale) {
    TmuxPaneOf::start(KEY_ECHO_PATH "; echo key_echo-ended; exec sh", GetParam(), locale);
  }
};

// Keys with Shift, Ctrl and Alt arrive whole as the PC's codes under every terminal type,
// whichever of their sequences its terminfo entry lists; each key waits for the one before
// it to show, so that Escape is on its own.
TEST_P(KeyEcho, ModifiedKeysArriveWhole) {
  start("C.UTF-8");
  ASSERT_TRUE(wait_for_text("q ends.")) << capture();
  const std::pair<const char*, const char*> keys[] = {
      {"S-F1", "0 84"}, {"C-Home", "0 119"}, {"C-Left", "0 115"}, {"BTab", "0 15"},
      {"M-x", "0 45"},  {"Up", "0 72"},      {"F1", "0 59"},      {"Escape", "27"},
      {"C-End", "0 117"}, {"a", "97"},
  };
  std::string expected;
  int count = 0;
  for (const auto& [name, codes] : keys) {
    send(name);
    const std::string shown = "key " + std::to_string(++count) + ": " + codes + " ";
    EXPECT_TRUE(wait_for_text(shown)) << name << "\n" << capture();
    expected += std::string(codes) + ",";
  }
  send("q");
  ASSERT_TRUE(wait_for_text("key_echo-ended")) << capture();
  // Nothing came in between: no stray byte of any sequence.
  EXPECT_NE(capture().find("key_echo read " + expected + "113\n"), std::string::npos)
      << capture();
  EXPECT_EQ(capture().find("locale is not UTF-8"), std::string::npos) << capture();
}

// In the C locale the frame still shows, from the terminal's line-drawing set, and once
// the terminal is given back the program says that a UTF-8 locale draws the screen as is.
TEST_P(KeyEcho, FramesShowInTheCLocale) {
  start("C");
  ASSERT_TRUE(wait_for_text("q ends.")) << capture();
  const std::vector<std::string> screen = lines(capture());
  ASSERT_GE(screen.size(), 25u);
  // tmux reads back a cell of the line-drawing set as the set's letter ('l' the upper
  // left corner, 'q' the horizontal line); a tmux that gives the glyph itself will do too.
  const auto drawn = [](const std::string& line, const std::string& letters,
                        const std::string& glyphs) {
    return line == letters || line == glyphs;
  };
  std::string top_glyphs = "┌", bottom_glyphs = "└";
  for (int i = 0; i < 78; ++i) top_glyphs += "─";
  for (int i = 0; i < 59; ++i) bottom_glyphs += "─";
  top_glyphs += "┐";
  bottom_glyphs += "┤KEYS◆├";
  for (int i = 0; i < 12; ++i) bottom_glyphs += "─";
  bottom_glyphs += "┘";
  EXPECT_TRUE(drawn(screen[0], "l" + std::string(78, 'q') + "k", top_glyphs)) << screen[0];
  EXPECT_TRUE(drawn(screen[24], "m" + std::string(59, 'q') + "uKEYS`t" + std::string(12, 'q') + "j",
                    bottom_glyphs))
      << screen[24];
  EXPECT_TRUE(screen[1].starts_with("x") || screen[1].starts_with("│")) << screen[1];
  send("q");
  ASSERT_TRUE(wait_for_text("key_echo-ended")) << capture();
  EXPECT_NE(capture().find("The locale is not UTF-8"), std::string::npos) << capture();
}

INSTANTIATE_TEST_SUITE_P(Terminals, KeyEcho,
                         ::testing::Values("screen", "tmux-256color", "xterm-256color"),
                         [](const auto& terminal) {
                           std::string name = terminal.param;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

}  // namespace
