#pragma once
// Where the commands talk: standard error for the steps, the prompts and the progress
// bar, standard output for data and JSON, keys from the terminal, and the stop signals.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/signals.h"

namespace velnor::commands {

class CommandIo {
 public:
  virtual ~CommandIo() = default;
  // Standard error, bytes unchanged.
  virtual void err(std::string_view text) = 0;
  // Standard output; throws FileError when it does not take the bytes.
  virtual void out(std::string_view bytes) = 0;
  virtual bool err_is_terminal() const = 0;
  // The width of the terminal on standard error in columns, as it is now (it follows a
  // resize); 0 when it is no terminal or does not say.
  virtual int err_columns() { return 0; }
  // A progress bar's line as bar_text lays it out for err_columns(), empty once the bar is
  // taken away. On a terminal it is drawn in place on standard error, from the line's
  // start with the rest of the line cleared, so that a shorter text leaves nothing.
  virtual void progress(std::string_view bar) {
    std::string line = "\r";
    line += bar;
    line += "\x1b[K";
    err(line);
  }
  // Whether standard output is a terminal, which dump's marks can be coloured on.
  virtual bool out_is_terminal() const { return false; }
  virtual bool input_is_terminal() const = 0;
  // One key from the terminal on standard input, without echo: its first byte. Throws
  // Stop when a stop signal arrives meanwhile.
  virtual int read_key() = 0;
  // A key as read_key gives it (from the terminal when `keyboard`), or nothing once the
  // descriptor `wake` can be read: a key that may also come from a run's control input
  // or its page. Throws Stop as read_key does. Without a wake of its own, read_key.
  virtual std::optional<int> read_key_or_wake(int wake, bool keyboard) {
    static_cast<void>(wake);
    static_cast<void>(keyboard);
    return read_key();
  }
  // Where the last key read_key gave came from, as events name it: "keyboard", or for a
  // run steered from outside "control" or "page".
  virtual std::string_view key_from() const { return "keyboard"; }
  // The whole of standard input, at most `limit` bytes (FileError beyond). Throws Stop
  // when a stop signal arrives meanwhile, FileError when it cannot be read.
  virtual std::string read_input(std::size_t limit) = 0;
  // The number of the stop signal that has arrived, 0 while none has; asked from any
  // thread.
  virtual int pending_signal() const = 0;
  // For a command about to start threads of its own: while the object lives, the stop
  // signals reach none of the threads started meanwhile, only one that waits for them
  // and notes them for pending_signal() and read_key(). None where there are no signals
  // to keep away (a console of tests).
  virtual std::unique_ptr<platform::StopSignalThread> stops_on_a_thread() { return nullptr; }
};

}  // namespace velnor::commands
