#pragma once
// A program on a real terminal: it runs in a detached tmux pane of 80 x 25 on a tmux
// server of the test's own, keys go in with send-keys and the pane is read back with
// capture-pane.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/shell.h"

namespace velnor::test_support {

// What a shell command printed.
inline std::string run(const std::string& command) { return run_shell(command).output; }

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// Whether a captured line with escape sequences sets the cyan background (SGR 46)
// somewhere: the bar of the menu, att3, is blue on cyan.
inline bool has_cyan_background(const std::string& line) {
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

// `Base` is the test's own base: ::testing::Test, or TestWithParam for a test run once
// per terminal type. Every test gets a tmux server of its own, since one that is still
// shutting down takes no new session.
template <class Base = ::testing::Test>
class TmuxPaneOf : public Base {
 protected:
  void SetUp() override {
    if (run("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    // The test's name as a number: a socket's path has little room.
    const ::testing::TestInfo& test = *::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test.test_suite_name();
    name += '.';
    name += test.name();
    tmux_ = "tmux -u -f /dev/null -L velnor-pane-" + std::to_string(::getpid()) + "-" +
            std::to_string(std::hash<std::string>{}(name) % 1000000u) + " ";
  }
  void TearDown() override {
    if (!tmux_.empty()) run(tmux_ + "kill-server 2>/dev/null");
  }

  // Runs `command` in a detached pane of `columns` x 25 (80 x 25 unless a test says) under
  // `term` and `locale`: by default a UTF-8 terminal whose type every ncurses knows,
  // whatever TERM the test itself has (none at all in some CI runners). The server's shell,
  // which runs the command, is bash whatever SHELL says: where SHELL is unset tmux takes
  // the account's login shell, and for an account such as nobody that is nologin, which
  // ends the pane and the server at once; and bash execs a lone command where dash stays
  // its parent, to die of a Ctrl-\ meant for the program.
  void start(const std::string& command, const std::string& term = "screen",
             const std::string& locale = "C.UTF-8") {
    std::string line = "LANG=C.UTF-8 LC_ALL=C.UTF-8 SHELL=/bin/bash ";
    line += tmux_;
    line += "new-session -d -s pane -x " + std::to_string(columns) + " -y 25 \"env TERM=";
    line += term;
    line += " LANG=";
    line += locale;
    line += " LC_ALL=";
    line += locale;
    line += ' ';
    line += command;
    line += "\"";
    run(line);
  }

  std::string capture(bool with_escapes = false) {
    return run(tmux_ + "capture-pane -p " + (with_escapes ? "-e " : "") + "-t pane");
  }
  void send(const std::string& keys) { run(tmux_ + "send-keys -t pane " + keys); }

  // Polls the pane, up to 30 s in 20 ms steps, until the condition holds: a loaded
  // machine may take long to start a sanitized program in a new pane.
  bool wait_for(const std::function<bool()>& condition) {
    for (int step = 0; step < 1500; ++step) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
  }
  bool wait_for_text(const std::string& text) {
    return wait_for([&] { return capture().find(text) != std::string::npos; });
  }
  // Sends the keys once `text` shows, and says whether it did.
  bool at(const std::string& text, const std::string& keys) {
    if (!wait_for_text(text)) return false;
    send(keys);
    return true;
  }

  // The one of `entries` whose line carries the bar, or "" when none does.
  std::string highlighted(std::initializer_list<const char*> entries) {
    for (const std::string& line : lines(capture(true)))
      if (has_cyan_background(line))
        for (const char* entry : entries)
          if (line.find(entry) != std::string::npos) return entry;
    return "";
  }

  // Back in line mode with echo, once the program has ended and the pane's shell runs:
  // the shell sees typed text and stty says so.
  void expect_terminal_usable() {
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

  std::string tmux_;
  // The pane's width for the next start().
  int columns = 80;
};

using TmuxPane = TmuxPaneOf<>;

}  // namespace velnor::test_support
