#include "platform/real_clock.h"

#include <sys/prctl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

namespace velnor::platform {
namespace {

// A wake-up later than this was a preemption, not the timer's latency: it says nothing
// about the next wait, so it is learnt as this much only.
constexpr double latency_ceiling = 200'000.0;
// The longest spin, which bounds the CPU a wait can cost on a machine whose timer is
// slow or erratic (there the wait overshoots rather than burns the CPU).
constexpr double margin_ceiling = 100'000.0;
// Weight of one new sample in the running figures.
constexpr double learn_rate = 1.0 / 16.0;

std::chrono::nanoseconds monotonic_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

timespec to_timespec(std::chrono::nanoseconds t) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t);
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(secs.count());
  ts.tv_nsec = static_cast<long>((t - secs).count());
  return ts;
}

// Sleeps until the absolute monotonic time `until`. A signal only resumes the sleep, so
// the wait never ends early.
void sleep_until(std::chrono::nanoseconds until) {
  const timespec ts = to_timespec(until);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

}  // namespace

void RealClock::tighten_slack() {
  const auto self = std::this_thread::get_id();
  if (self == slack_thread_) return;
  // The default slack of 50 us would be added to every wait.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  slack_thread_ = self;
}

std::chrono::nanoseconds RealClock::spin_margin() const {
  if (fixed_margin_) return *fixed_margin_;
  return std::chrono::nanoseconds(
      static_cast<long long>(std::min(latency_mean_ + 3.0 * latency_dev_, margin_ceiling)));
}

void RealClock::learn(std::chrono::nanoseconds latency) {
  const double sample = std::min(static_cast<double>(latency.count()), latency_ceiling);
  latency_dev_ += learn_rate * (std::abs(sample - latency_mean_) - latency_dev_);
  latency_mean_ += learn_rate * (sample - latency_mean_);
}

void RealClock::delay(unsigned milliseconds) {
  delay_for(std::chrono::milliseconds(milliseconds));
}

void RealClock::delay_for(std::chrono::nanoseconds duration) {
  delay_until(monotonic_now() + duration);
}

void RealClock::delay_until(std::chrono::nanoseconds deadline) {
  auto time = monotonic_now();
  if (time >= deadline) return;
  tighten_slack();
  const auto wake = deadline - spin_margin();
  if (time < wake) {
    sleep_until(wake);
    time = monotonic_now();
    if (!fixed_margin_) learn(time - wake);
  }
  while (time < deadline) time = monotonic_now();
}

void RealClock::nap_for(std::chrono::nanoseconds duration) {
  tighten_slack();
  const auto early = std::chrono::nanoseconds(
      fixed_margin_ ? 0LL : static_cast<long long>(latency_mean_));
  const auto wake = monotonic_now() + duration - early;
  if (monotonic_now() >= wake) return;
  sleep_until(wake);
  if (!fixed_margin_) learn(monotonic_now() - wake);
}

std::chrono::nanoseconds RealClock::now() { return monotonic_now(); }

}  // namespace velnor::platform
