#pragma once
#include <chrono>
#include <cstdint>

namespace velnor::platform {

// Blocking millisecond waits (never shorter than asked) and a monotonic time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual void delay(unsigned milliseconds) = 0;
  virtual std::chrono::nanoseconds now() = 0;
};

// A clock whose waits advance its own time at once: tests and fast simulated runs.
class VirtualClock final : public Clock {
 public:
  void delay(unsigned milliseconds) override {
    time_ += std::chrono::milliseconds(milliseconds);
  }
  std::chrono::nanoseconds now() override { return time_; }
  void advance(std::chrono::nanoseconds by) { time_ += by; }

 private:
  std::chrono::nanoseconds time_{0};
};

}  // namespace velnor::platform
