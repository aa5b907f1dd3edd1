#pragma once
#include <chrono>
#include <cstdint>

namespace velnor::platform {

// Blocking waits (never shorter than asked) and a monotonic time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual void delay(unsigned milliseconds) = 0;
  // A wait finer than a millisecond, for waits the chip times in microseconds. A clock
  // that keeps milliseconds only waits the whole milliseconds that cover it.
  virtual void delay_for(std::chrono::nanoseconds duration) {
    if (duration <= std::chrono::nanoseconds::zero()) return;
    delay(static_cast<unsigned>(
        std::chrono::ceil<std::chrono::milliseconds>(duration).count()));
  }
  // A wait before a poll, which finds out for itself whether the awaited thing has come:
  // about `duration`, ending within the machine's wake-up jitter of it, early or late,
  // without spending the CPU on ending exactly. Clocks that have no such wait keep the
  // exact one.
  virtual void nap_for(std::chrono::nanoseconds duration) { delay_for(duration); }
  virtual std::chrono::nanoseconds now() = 0;
  // The precise wait until now() reaches `deadline`: nothing at all when it has, so that
  // a wait timed from an earlier event costs nothing once what came since covers it.
  virtual void delay_until(std::chrono::nanoseconds deadline) {
    const std::chrono::nanoseconds left = deadline - now();
    if (left > std::chrono::nanoseconds::zero()) delay_for(left);
  }
};

// A clock whose waits advance its own time at once: tests and fast simulated runs.
class VirtualClock final : public Clock {
 public:
  void delay(unsigned milliseconds) override {
    time_ += std::chrono::milliseconds(milliseconds);
  }
  void delay_for(std::chrono::nanoseconds duration) override {
    if (duration > std::chrono::nanoseconds::zero()) time_ += duration;
  }
  std::chrono::nanoseconds now() override { return time_; }
  void advance(std::chrono::nanoseconds by) { time_ += by; }

 private:
  std::chrono::nanoseconds time_{0};
};

}  // namespace velnor::platform
