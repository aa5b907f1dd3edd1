#include "platform/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <iterator>

#include "platform/error.h"

namespace velnor::platform {

namespace {

// A handler can do nothing but note the signal: POSIX leaves it no other safe way to
// reach the program. A lock-free atomic is safe in a handler and seen by every thread.
std::atomic<int> first_stop{0};
static_assert(std::atomic<int>::is_always_lock_free);

// A pipe the note writes a byte into, so that a wait for a descriptor wakes on whichever
// thread the signal was taken: the read end is watched beside the descriptor. Made by
// StopSignals before its handlers, closed after them.
std::atomic<int> wake_read{-1};
std::atomic<int> wake_write{-1};

void note(int signal_number) {
  int none = 0;
  first_stop.compare_exchange_strong(none, signal_number);
  if (const int fd = wake_write.load(); fd >= 0) {
    const char byte = 1;
    // A full pipe already wakes every wait.
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
  }
}

extern "C" void note_stop(int signal_number) {
  const int saved = errno;
  note(signal_number);
  errno = saved;
}

std::atomic<int> window_changed{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void note_window_change(int) { window_changed = 1; }

bool ignored(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

// The stop signals as a set, for the handler's mask.
sigset_t stop_set() {
  sigset_t stops;
  sigemptyset(&stops);
  for (const int signal_number : stop_signal_numbers) sigaddset(&stops, signal_number);
  return stops;
}

// The stop signals that are caught now: a blocked signal is queued even when it is
// ignored, so one the user ignores must not be blocked and waited for.
sigset_t caught_stops() {
  sigset_t caught;
  sigemptyset(&caught);
  for (const int signal_number : stop_signal_numbers) {
    struct sigaction now {};
    ::sigaction(signal_number, nullptr, &now);
    if (!ignored(now)) sigaddset(&caught, signal_number);
  }
  return caught;
}

}  // namespace

void ignore_write_signals() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

StopSignals::StopSignals() : previous_{} {
  first_stop = 0;
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
    wake_read = wake[0];
    wake_write = wake[1];
  }
  struct sigaction action {};
  action.sa_handler = note_stop;
  // Every stop signal waits while the handler notes one, so the first stays the first.
  action.sa_mask = stop_set();
  action.sa_flags = 0;  // no SA_RESTART
  for (std::size_t i = 0; i < std::size(stop_signal_numbers); ++i) {
    ::sigaction(stop_signal_numbers[i], nullptr, &previous_[i]);
    // Catching a signal the caller chose to ignore would stop a run the user meant to
    // survive a hang-up.
    if (!ignored(previous_[i])) ::sigaction(stop_signal_numbers[i], &action, nullptr);
  }
}

StopSignals::~StopSignals() {
  for (std::size_t i = 0; i < std::size(stop_signal_numbers); ++i)
    ::sigaction(stop_signal_numbers[i], &previous_[i], nullptr);
  for (std::atomic<int>* end : {&wake_write, &wake_read})
    if (const int fd = end->exchange(-1); fd >= 0) ::close(fd);
}

int StopSignals::pending() const { return first_stop; }

void StopSignals::wait_readable(int fd) const { wait_readable(fd, -1); }

bool StopSignals::wait_readable(int fd, int wake) const {
  for (;;) {
    // A signal between this look and the wait leaves its byte in the pipe, which ends
    // the wait at once: it cannot be missed.
    if (const int signal_number = pending(); signal_number != 0) throw Stop(signal_number);
    // A negative descriptor is no part of the wait.
    pollfd watch[3] = {{fd, POLLIN, 0}, {wake_read, POLLIN, 0}, {wake, POLLIN, 0}};
    const int ready = ::poll(watch, 3, -1);
    if (ready < 0 && errno != EINTR) return true;  // the read reports what is wrong
    if (ready <= 0 || pending() != 0) continue;
    if (watch[0].revents != 0) return true;
    if (watch[2].revents != 0) return false;
  }
}

StopSignalThread::StopSignalThread() {
  const sigset_t caught = caught_stops();
  ::pthread_sigmask(SIG_BLOCK, &caught, &previous_mask_);
  signals_ = ::signalfd(-1, &caught, SFD_CLOEXEC);
  quit_ = ::eventfd(0, EFD_CLOEXEC);
  try {
    if (signals_ >= 0 && quit_ >= 0) waiter_ = std::thread([this] { wait(); });
  } catch (...) {
  }
  // Without a thread to wait for them the handlers take them, on any thread, as before.
  if (!waiter_.joinable()) ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

StopSignalThread::~StopSignalThread() {
  if (waiter_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(quit_, &one, sizeof one);
    waiter_.join();
    // A signal that comes from here on is pending until the mask is given back, and then
    // the handler notes it.
    ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
  }
  if (signals_ >= 0) ::close(signals_);
  if (quit_ >= 0) ::close(quit_);
}

void StopSignalThread::wait() {
  for (;;) {
    pollfd watch[2] = {{signals_, POLLIN, 0}, {quit_, POLLIN, 0}};
    if (::poll(watch, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watch[1].revents != 0) return;
    signalfd_siginfo info{};
    if (::read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
      note(static_cast<int>(info.ssi_signo));
  }
}

WindowChanges::WindowChanges() : previous_{} {
  window_changed = 0;
  struct sigaction action {};
  action.sa_handler = note_window_change;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGWINCH, &action, &previous_);
}

WindowChanges::~WindowChanges() { ::sigaction(SIGWINCH, &previous_, nullptr); }

bool WindowChanges::take() { return window_changed.exchange(0) != 0; }

}  // namespace velnor::platform
