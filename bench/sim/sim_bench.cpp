// A full AT89C4051 program + verify on the simulated board with the real clock, as a
// user without hardware runs it. Two figures:
//   elapsed_per_wait: elapsed time / the sum of the waits the driver asked for. Above 1
//     by what the clock overshoots and what the simulator and driver cost between waits.
//   cpu_per_elapsed: process CPU time / elapsed time: what the run costs the machine.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <ostream>
#include <streambuf>
#include <string>

#include "driver/driver.h"
#include "image/image.h"
#include "sim/sim_board.h"

namespace {

using namespace velnor;

// Passes every wait on and adds up what was asked for.
class CountingClock final : public platform::Clock {
 public:
  explicit CountingClock(platform::Clock& inner) : inner_(inner) {}
  void delay(unsigned milliseconds) override {
    asked_ms_ += milliseconds;
    inner_.delay(milliseconds);
  }
  std::chrono::nanoseconds now() override { return inner_.now(); }
  unsigned long long asked_ms() const { return asked_ms_; }

 private:
  platform::Clock& inner_;
  unsigned long long asked_ms_ = 0;
};

class NullBuffer final : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_ProgramVerify4051RealClock(benchmark::State& state) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("velnor-sim-bench-" + std::to_string(::getpid()) + ".chip");
  NullBuffer null_buffer;
  std::ostream quiet(&null_buffer);
  double elapsed_total = 0, asked_total = 0, cpu_total = 0;
  int mismatches = 0;
  std::size_t faults = 0;

  for (auto _ : state) {
    std::filesystem::remove(path);
    sim::SimBoard board(sim::parse_options("chip=4051,clock=real,state=" + path.string()),
                        quiet);
    CountingClock clock(board.clock());
    image::Image image;
    image.byte_count = 4096;
    // Every byte gets a pulse and a ready wait: the longest run there is.
    for (std::size_t i = 0; i < image::data_size; ++i)
      image.data[i] = static_cast<std::uint8_t>((i * 37 + 1) % 255);
    driver::Driver driver(clock, image);
    driver.port = board.port_table().base[0];
    driver.attach(&board.open(0));
    driver.set_port_mode();
    driver.init_programmer();

    const unsigned long long asked_before = clock.asked_ms();
    const double cpu0 = process_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    driver.write_data({});
    mismatches += driver.verify({});
    const auto t1 = std::chrono::steady_clock::now();
    const double cpu1 = process_cpu_seconds();

    const double elapsed = std::chrono::duration<double>(t1 - t0).count();
    elapsed_total += elapsed;
    asked_total += static_cast<double>(clock.asked_ms() - asked_before) / 1000.0;
    cpu_total += cpu1 - cpu0;
    state.SetIterationTime(elapsed);

    driver.release_chip();
    board.finish();
    faults += board.faults().size();
  }
  std::filesystem::remove(path);
  state.counters["elapsed_per_wait"] = elapsed_total / asked_total;
  state.counters["cpu_per_elapsed"] = cpu_total / elapsed_total;
  state.counters["waits_s"] = asked_total / static_cast<double>(state.iterations());
  state.counters["mismatches"] = mismatches;
  state.counters["faults"] = static_cast<double>(faults);
}

BENCHMARK(BM_ProgramVerify4051RealClock)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
