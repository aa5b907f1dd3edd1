#pragma once
// The machine's monotonic clock with millisecond waits that are never shorter than asked
// and overshoot as little as the kernel lets them.
#include <chrono>
#include <optional>
#include <thread>

#include "platform/clock.h"

namespace velnor::platform {

// Each wait sleeps (clock_nanosleep, absolute, on CLOCK_MONOTONIC, 1 ns timer slack) until
// a margin before its end and busy-waits the rest. Sleeping alone overshoots by the
// kernel's wake-up latency (15-30 us per wait on a typical virtual machine, which stretches
// a programming run of 16000 waits by 2-3 %); the margin tracks that latency, so the spin
// after a wake-up stays a few microseconds long wherever the program runs.
class RealClock final : public Clock {
 public:
  // Learns the margin from the waits it makes.
  RealClock() = default;
  // A fixed margin; zero sleeps the whole wait. For measurements.
  explicit RealClock(std::chrono::nanoseconds fixed_margin) : fixed_margin_(fixed_margin) {}

  void delay(unsigned milliseconds) override;
  // The same precise wait to the nanosecond: one shorter than the spin margin is spun
  // whole.
  void delay_for(std::chrono::nanoseconds duration) override;
  // Sleeps alone, aiming the wake-up the mean latency early, so that naps end around
  // their time, as many early as late; a nap shorter than that latency returns at once.
  void nap_for(std::chrono::nanoseconds duration) override;
  std::chrono::nanoseconds now() override;
  void delay_until(std::chrono::nanoseconds deadline) override;

  // The margin the next wait will spin for.
  std::chrono::nanoseconds spin_margin() const;

 private:
  void tighten_slack();
  void learn(std::chrono::nanoseconds latency);

  std::optional<std::chrono::nanoseconds> fixed_margin_;
  // Running mean and mean deviation of the wake-up latency, in nanoseconds.
  double latency_mean_ = 20'000.0;
  double latency_dev_ = 5'000.0;
  // Timer slack belongs to the calling thread, so it is set again whenever the clock is
  // used from a thread it has not seen.
  std::thread::id slack_thread_{};
};

}  // namespace velnor::platform
