#pragma once
// How the suite's programs meet signals. A stop signal (SIGHUP, SIGINT, SIGQUIT, SIGTERM)
// asks the run to end: it is noted, and the program ends in order at its next look, with
// 128 + N, once the chip is released, the terminal given back and the trace written. A
// write past the file size limit or into a pipe nobody reads fails as any write does,
// rather than killing the program half way through.
#include <signal.h>

#include <iterator>

namespace velnor::platform {

// SIGHUP, SIGINT, SIGQUIT and SIGTERM.
inline constexpr int stop_signal_numbers[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

// SIGPIPE and SIGXFSZ are ignored for the rest of the run: the write fails with EPIPE or
// EFBIG, and the program reports it as any failed write.
void ignore_write_signals();

// Catches the stop signals for its life, one object at a time, and gives the previous
// handlers back after. The first signal caught is kept and later ones change nothing, so
// the orderly end it starts runs once, whatever else arrives meanwhile. A signal ignored
// at start (nohup, trap "" INT) stays ignored. The handlers do not restart an interrupted
// system call, so a blocking wait comes back to look.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The first stop signal caught, 0 while none.
  int pending() const;
  // Blocks until `fd` can be read (or has a fault for the read to report); throws Stop
  // once a stop signal has been caught, before or during the wait.
  void wait_readable(int fd) const;
  // The same over two descriptors: true when `fd` can be read, false when `wake` can
  // (a key that may also come from elsewhere). A negative `fd` is not waited on.
  bool wait_readable(int fd, int wake) const;

 private:
  struct sigaction previous_[std::size(stop_signal_numbers)];
};

// Notes each change of the terminal's size (SIGWINCH) for its life, one object at a time,
// and gives the previous handler back after. The handler restarts what it interrupts, so a
// resized terminal disturbs nothing but the next look at its size.
class WindowChanges {
 public:
  WindowChanges();
  ~WindowChanges();
  WindowChanges(const WindowChanges&) = delete;
  WindowChanges& operator=(const WindowChanges&) = delete;

  // Whether the size has changed since the last call (or since the object was made).
  bool take();

 private:
  struct sigaction previous_;
};

}  // namespace velnor::platform
