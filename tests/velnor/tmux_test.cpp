// The kit on a real terminal: a small program on it runs in a detached tmux pane of 80 x 25,
// keys go in with send-keys and the pane is read back with capture-pane.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  ::pclose(pipe);
  return output;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// Whether a captured line with escape sequences sets the cyan background (SGR 46)
// somewhere: the bar of the menu, att3, is blue on cyan.
bool has_cyan_background(const std::string& line) {
  for (std::size_t at = line.find("\x1b["); at != std::string::npos;
       at = line.find("\x1b[", at + 2)) {
    const std::size_t end = line.find('m', at);
    if (end == std::string::npos) break;
    std::istringstream params(line.substr(at + 2, end - at - 2));
    for (std::string param; std::getline(params, param, ';');)
      if (param == "46") return true;
  }
  return false;
}

class TmuxPane : public ::testing::Test {
 protected:
  void SetUp() override {
    if (run("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    tmux_ = "tmux -u -f /dev/null -L velnor-kit-" + std::to_string(::getpid()) + " ";
  }
  void TearDown() override {
    if (!tmux_.empty()) run(tmux_ + "kill-server 2>/dev/null");
  }

  // Runs `command` in a detached 80 x 25 pane of a UTF-8 terminal whose type every ncurses
  // knows, whatever TERM the test itself has (none at all in some CI runners).
  void start(const std::string& command) {
    std::string line = "LANG=C.UTF-8 LC_ALL=C.UTF-8 ";
    line += tmux_;
    line += "new-session -d -s demo -x 80 -y 25 \"env TERM=screen LANG=C.UTF-8 LC_ALL=C.UTF-8 ";
    line += command;
    line += "\"";
    run(line);
  }

  std::string capture(bool with_escapes = false) {
    return run(tmux_ + "capture-pane -p " + (with_escapes ? "-e " : "") + "-t demo");
  }
  void send(const std::string& keys) { run(tmux_ + "send-keys -t demo " + keys); }

  // Polls the pane, up to 10 s in 20 ms steps, until the condition holds.
  bool wait_for(const std::function<bool()>& condition) {
    for (int step = 0; step < 500; ++step) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
  }

  // The menu entry whose line carries the bar.
  std::string highlighted() {
    for (const std::string& line : lines(capture(true)))
      if (has_cyan_background(line))
        for (const char* entry : {"FIRST", "SECOND", "THIRD"})
          if (line.find(entry) != std::string::npos) return entry;
    return "";
  }

  std::string tmux_;
};

TEST_F(TmuxPane, DrawsTheFrameMovesTheBarAndLeavesTheTerminalUsable) {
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

  // Back in line mode with echo: the shell sees typed text and stty says so.
  send("'stty -a; echo typed-back' Enter");
  ASSERT_TRUE(wait_for([&] { return capture().find("\ntyped-back") != std::string::npos; }))
      << capture();
  std::istringstream words(capture());
  bool icanon = false, echo = false;
  for (std::string word; words >> word;) {
    icanon = icanon || word == "icanon";
    echo = echo || word == "echo";
    EXPECT_NE(word, "-icanon");
    EXPECT_NE(word, "-echo");
  }
  EXPECT_TRUE(icanon);
  EXPECT_TRUE(echo);
}

// With its input redirected the program refuses to start rather than draw on the terminal
// and wait for keys that can never come.
TEST_F(TmuxPane, RefusesInputThatIsNoTerminal) {
  start(KIT_DEMO_PATH " </dev/null; echo demo-ended \\$?; exec sh");
  ASSERT_TRUE(wait_for([&] { return capture().find("demo-ended") != std::string::npos; }))
      << capture();
  EXPECT_NE(capture().find("velnor needs a terminal"), std::string::npos) << capture();
  EXPECT_NE(capture().find("demo-ended 1"), std::string::npos) << capture();
}

}  // namespace
