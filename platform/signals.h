#pragma once
// How the suite's programs meet signals. A stop signal (SIGHUP, SIGINT, SIGQUIT, SIGTERM)
// asks the run to end: it is noted, and the program ends in order at its next look, with
// 128 + N, once the chip is released, the terminal given back and the trace written. A
// write past the file size limit or into a pipe nobody reads fails as any write does,
// rather than killing the program half way through.
#include <signal.h>

#include <iterator>
#include <thread>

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
// system call, so a blocking wait comes back to look. What is noted is seen from every
// thread.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The first stop signal caught, 0 while none.
  int pending() const;
  // Blocks until `fd` can be read (or has a fault for the read to report); throws Stop
  // once a stop signal has been caught, before or during the wait, on whichever thread
  // it came.
  void wait_readable(int fd) const;
  // The same over two descriptors: true when `fd` can be read, false when `wake` can
  // (a key that may also come from elsewhere). A negative `fd` is not waited on.
  bool wait_readable(int fd, int wake) const;

 private:
  struct sigaction previous_[std::size(stop_signal_numbers)];
};

// For a program while it runs threads of its own, made before it starts them and within
// a StopSignals' life: the stop signals StopSignals catches are blocked in the thread that
// makes it (pthread_sigmask), and so in every thread started from it meanwhile, which
// inherit its mask; one thread of its own waits for them (signalfd) and notes them as the
// handlers do. So no worker is cut short in a system call, and pending() and
// wait_readable() see a stop whichever thread asks. The maker's mask is given back at the
// end, after the workers have ended.
class StopSignalThread {
 public:
  StopSignalThread();
  ~StopSignalThread();
  StopSignalThread(const StopSignalThread&) = delete;
  StopSignalThread& operator=(const StopSignalThread&) = delete;

 private:
  void wait();

  sigset_t previous_mask_;
  int signals_ = -1;  // the signalfd of the blocked stop signals
  int quit_ = -1;     // an eventfd that ends the wait
  std::thread waiter_;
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
