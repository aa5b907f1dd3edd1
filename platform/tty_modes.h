#pragma once
// A terminal that a program sets up for its keys, with the shell's settings given back
// whenever the program is stopped (Ctrl-Z) and the program's taken again when it is
// continued (fg): a shell puts its own settings back when a job stops, and leaves the
// job to take its own again.
#include <termios.h>

#include <optional>
#include <string_view>

namespace velnor::platform {

// One at a time: the signal handlers reach it through a static, as POSIX leaves no other
// way.
class TtyModes {
 public:
  // Watches for the stop and the continuation of the program on `fd`, whose settings
  // now are the shell's; until take() the program's are the same. Made before curses
  // starts, so that curses keeps its hands off SIGTSTP.
  TtyModes(int fd, const termios& shell);
  // The shell's settings back (without `leave`: the owner ends its screen its own way).
  ~TtyModes();
  TtyModes(const TtyModes&) = delete;
  TtyModes& operator=(const TtyModes&) = delete;

  // Takes `program` now. `leave` is written before the shell's settings are given back
  // on a stop, `enter` after the program's are taken again (the terminal's own screen,
  // say).
  void take(const termios& program, std::string_view leave = {}, std::string_view enter = {});

  // Whether one is there.
  static bool in_use();
  // `leave` and the shell's settings at once, from any way out (std::terminate's handler).
  static void give_back();
  // Whether the program's settings were taken again since the last call: what the
  // terminal shows then is the shell's, and a screen needs drawing whole.
  static bool retaken();
};

// The terminal's settings for one key wait of a line-oriented program: keys arrive one by
// one without echo, and ISIG stays, so Ctrl-C still stops the run. They are put back on
// every way out of the wait, and taken again when the program is continued after a stop.
// Nothing changes on a descriptor that is no terminal.
class KeyWaitMode {
 public:
  explicit KeyWaitMode(int fd);

 private:
  std::optional<TtyModes> modes_;
};

}  // namespace velnor::platform
