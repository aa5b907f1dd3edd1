// How closely RealClock keeps its millisecond waits: over a run of waits it prints the
// mean and worst overshoot and the CPU time the waiting thread spent per elapsed time.
//
//   clock_bench [waits] [milliseconds] [spin-margin-microseconds]
//
// Without a margin the clock learns its own; a margin of 0 sleeps the whole wait.
//
// A programming run of a 4096-byte chip makes about 16000 waits of 1 ms, so the mean
// overshoot is what stretches a run and the CPU share is what it costs the machine.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/real_clock.h"

namespace {

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

unsigned arg(int argc, char** argv, int i, unsigned fallback) {
  return argc > i ? static_cast<unsigned>(std::strtoul(argv[i], nullptr, 10)) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned waits = arg(argc, argv, 1, 1000);
  const unsigned ms = arg(argc, argv, 2, 1);
  const bool learnt = argc <= 3;
  const unsigned spin_us = arg(argc, argv, 3, 0);

  auto clock = learnt ? velnor::platform::RealClock{}
                      : velnor::platform::RealClock{std::chrono::microseconds(spin_us)};
  clock.delay(1);  // the first wait sets the thread's timer slack

  const auto asked = std::chrono::milliseconds(ms);
  std::chrono::nanoseconds total{0}, worst{0};
  std::chrono::nanoseconds shortest = std::chrono::nanoseconds::max();
  const double cpu0 = cpu_seconds();
  const auto start = clock.now();
  for (unsigned i = 0; i < waits; ++i) {
    const auto t0 = clock.now();
    clock.delay(ms);
    const auto took = clock.now() - t0;
    const auto over = took - asked;
    total += over;
    worst = std::max(worst, over);
    shortest = std::min(shortest, took);
  }
  const auto elapsed = clock.now() - start;
  const double cpu = cpu_seconds() - cpu0;
  const double elapsed_s = std::chrono::duration<double>(elapsed).count();

  if (learnt) {
    std::printf("waits %u of %u ms, learnt spin margin (now %.1f us)\n", waits, ms,
                std::chrono::duration<double, std::micro>(clock.spin_margin()).count());
  } else {
    std::printf("waits %u of %u ms, spin margin %u us\n", waits, ms, spin_us);
  }
  std::printf("mean overshoot   %.1f us\n",
              std::chrono::duration<double, std::micro>(total).count() / waits);
  std::printf("worst overshoot  %.1f us\n",
              std::chrono::duration<double, std::micro>(worst).count());
  std::printf("shortest wait    %.1f us%s\n",
              std::chrono::duration<double, std::micro>(shortest).count(),
              shortest < asked ? "  (SHORTER THAN ASKED)" : "");
  std::printf("elapsed / asked  %.4f\n", elapsed_s / (static_cast<double>(waits) * ms * 1e-3));
  std::printf("cpu / elapsed    %.4f\n", cpu / elapsed_s);
  return shortest < asked ? 1 : 0;
}
