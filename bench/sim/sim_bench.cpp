// A full AT89C4051 program + verify on the simulated board with the real clock, as a
// user without hardware runs it, in each timing profile (VELNOR_TIMING) and on chips of
// several write cycles (twc=, the last one drawn anew for each byte between 300 and
// 2000 us). The image has no 0xFF byte, so every byte gets its pulse and its ready wait.
// Figures:
//   elapsed_per_wait: elapsed time / the sum of the waits the driver asked for. Above 1
//     by what the clock overshoots and what the simulator and driver cost between waits.
//   elapsed_per_chip: elapsed time / what the chip itself needs: every byte's write
//     cycle (the simulated tWC) and the once-per-operation setup waits. The fast
//     profile's figure; the standard one waits milliseconds where the chip needs
//     microseconds.
//   cpu_per_elapsed: process CPU time / elapsed time: what the run costs the machine.
//   program_accesses, verify_accesses: port accesses a byte of write_data and of verify
//     (the standard profile on the programmer's bus sequences, the fast one on the lean
//     bus); polls: reads of RDY/BSY a byte of write_data.
//
//   sim_bench [--benchmark_filter=fast]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <ostream>
#include <streambuf>
#include <string>

#include "driver/driver.h"
#include "driver/timing.h"
#include "tests/support/image_pattern.h"
#include "sim/sim_board.h"

namespace {

using namespace velnor;

// Passes every wait on and adds up what was asked for.
class CountingClock final : public platform::Clock {
 public:
  explicit CountingClock(platform::Clock& inner) : inner_(inner) {}
  void delay(unsigned milliseconds) override {
    asked_ += std::chrono::milliseconds(milliseconds);
    inner_.delay(milliseconds);
  }
  void delay_for(std::chrono::nanoseconds duration) override {
    asked_ += duration;
    inner_.delay_for(duration);
  }
  void nap_for(std::chrono::nanoseconds duration) override {
    asked_ += duration;
    inner_.nap_for(duration);
  }
  std::chrono::nanoseconds now() override { return inner_.now(); }
  std::chrono::nanoseconds asked() const { return asked_; }

 private:
  platform::Clock& inner_;
  std::chrono::nanoseconds asked_{0};
};

// Passes every access on and counts them, the reads apart.
class CountingPort final : public platform::PortIo {
 public:
  explicit CountingPort(platform::PortIo& inner) : inner_(inner) {}
  void outb(std::uint16_t address, std::uint8_t value) override {
    ++accesses;
    inner_.outb(address, value);
  }
  void outw(std::uint16_t address, std::uint16_t value) override {
    ++accesses;
    inner_.outw(address, value);
  }
  std::uint8_t inb(std::uint16_t address) override {
    ++accesses;
    ++reads;
    return inner_.inb(address);
  }
  long accesses = 0;
  long reads = 0;

 private:
  platform::PortIo& inner_;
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

double seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

void BM_ProgramVerify4051RealClock(benchmark::State& state, const driver::Timing& timing,
                                   const char* chip) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("velnor-sim-bench-" + std::to_string(::getpid()) + ".chip");
  NullBuffer null_buffer;
  std::ostream quiet(&null_buffer);
  double elapsed_total = 0, asked_total = 0, chip_total = 0, cpu_total = 0;
  double program_accesses = 0, verify_accesses = 0, polls = 0;
  int mismatches = 0;
  std::size_t faults = 0;

  for (auto _ : state) {
    std::filesystem::remove(path);
    sim::SimBoard board(
        sim::parse_options(std::string("chip=4051,clock=real,") + chip + ",state=" + path.string()),
        quiet);
    CountingClock clock(board.clock());
    test_support::CodeImage image;
    image.byte_count = 4096;
    for (std::size_t i = 0; i < image.data.size(); ++i)
      image.data[i] = static_cast<std::uint8_t>((i * 37 + 1) % 255);
    driver::Driver driver(clock, timing);
    CountingPort port(board.open(platform::Lpt::lpt1));
    driver.set_port(board.port_table().of(platform::Lpt::lpt1));
    driver.attach(&port);
    driver.set_port_mode();
    driver.init_programmer();

    const auto asked_before = clock.asked();
    const double cpu0 = process_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    const long accesses0 = port.accesses, reads0 = port.reads;
    driver.write_data(image.bytes(), {});
    const long accesses1 = port.accesses, reads1 = port.reads;
    mismatches += driver.verify(image.bytes(), {});
    const auto t1 = std::chrono::steady_clock::now();
    const double cpu1 = process_cpu_seconds();

    const double elapsed = std::chrono::duration<double>(t1 - t0).count();
    elapsed_total += elapsed;
    asked_total += seconds(clock.asked() - asked_before);
    // write_data's two 12 V steps and verify's reset, and one write cycle a byte.
    chip_total += seconds(2 * timing.vpp_settle + timing.reset + board.chip().write_time_total());
    cpu_total += cpu1 - cpu0;
    program_accesses += static_cast<double>(accesses1 - accesses0) / 4096;
    verify_accesses += static_cast<double>(port.accesses - accesses1) / 4096;
    polls += static_cast<double>(reads1 - reads0) / 4096;
    state.SetIterationTime(elapsed);

    driver.release_chip();
    board.finish();
    faults += board.faults().size();
  }
  std::filesystem::remove(path);
  const auto runs = static_cast<double>(state.iterations());
  state.counters["elapsed_per_wait"] = elapsed_total / asked_total;
  state.counters["elapsed_per_chip"] = elapsed_total / chip_total;
  state.counters["cpu_per_elapsed"] = cpu_total / elapsed_total;
  state.counters["waits_s"] = asked_total / runs;
  state.counters["program_accesses"] = program_accesses / runs;
  state.counters["verify_accesses"] = verify_accesses / runs;
  state.counters["polls"] = polls / runs;
  state.counters["mismatches"] = mismatches;
  state.counters["faults"] = static_cast<double>(faults);
}

BENCHMARK_CAPTURE(BM_ProgramVerify4051RealClock, standard, driver::standard_timing, "twc=1200")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ProgramVerify4051RealClock, fast_twc300, driver::fast_timing, "twc=300")
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ProgramVerify4051RealClock, fast, driver::fast_timing, "twc=1200")
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ProgramVerify4051RealClock, fast_twc2000, driver::fast_timing, "twc=2000")
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ProgramVerify4051RealClock, fast_varying, driver::fast_timing,
                  "twc=300-2000")
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
