// quillet's whole run (`quillet FILE 4 n`: erase, program, verify) of a full AT89C4051
// image with no 0xFF byte, so that every byte gets its pulse and its ready wait, on the
// simulated board with the real clock and VELNOR_TIMING=fast, for chips of several write
// cycles (the simulator's twc=). Each setting is run twice: once as a user runs it, for
// the time and CPU figures, and once with a VELNOR_TRACE text trace, for the port
// accesses. The figures, one row per setting:
//   floor     what the chip itself needs: the sum of the write cycles it drew for the
//             programmed bytes, plus the setup waits of the run (init_programmer's and
//             verify's 10 ms resets, chip_erase's 10 ms reset and 100 ms pulse,
//             write_data's two 50 ms 12 V steps). Nothing for the reads and the
//             address clocks, which the data sheet times in nanoseconds.
//   wall      the run's elapsed time, from quillet's start to its end;
//   /floor    wall / floor, the goal at most 1.05;
//   board     the run in the simulator's own time / floor. That time adds a
//             microsecond for every port access to the clock's, as on a board whose
//             accesses take that long, and the chip's cycles run in it: each access
//             made during a cycle (a poll that finds the chip busy) ends the cycle a
//             microsecond sooner in real time, which flatters the wall figure. This
//             one counts every access instead;
//   cpu       process CPU time / wall, the goal at most 0.10;
//   faults    protocol faults the simulator noted (in both runs), the goal 0;
//   acc/byte  port accesses of write_data per programmed byte, from the trace: on a
//             ppdev port each is a system call;
//   polls     RDY/BSY polls per programmed byte, from the trace;
//   traced    wall / floor and CPU / wall of the traced run.
//
//   pace_bench [TWC...]     (default: 300 1200 2000 300-2000; TWC as in twc=, with
//                            ",seed=N" after it if wished)
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "driver/timing.h"
#include "platform/trace.h"
#include "quillet/quillet.h"
#include "sim/sim_board.h"

namespace {

using namespace velnor;
namespace fs = std::filesystem;

class SilentIo final : public quillet::QuilletIo {
 public:
  void print(std::string_view) override {}
  void out(std::string_view) override {}
  void clear() override {}
  void wait_key() override {}
};

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// 4096 bytes from a linear congruential generator, each below 0xFF, as Intel HEX.
void write_image(const fs::path& path) {
  std::ofstream out(path);
  unsigned long x = 12345;
  char text[8];
  for (unsigned address = 0; address < 4096; address += 16) {
    std::snprintf(text, sizeof text, ":10%04X", address);
    out << text << "00";
    unsigned sum = 16 + (address >> 8) + (address & 0xFF);
    for (int i = 0; i < 16; ++i) {
      x = (x * 1103515245UL + 12345UL) % 2147483648UL;
      const auto byte = static_cast<unsigned>((x / 65536) % 255);
      std::snprintf(text, sizeof text, "%02X", byte);
      out << text;
      sum += byte;
    }
    std::snprintf(text, sizeof text, "%02X\n", (256 - sum % 256) % 256);
    out << text;
  }
  out << ":00000001FF\n";
}

struct Run {
  int status = -1;
  double wall = 0;
  double cpu = 0;
  double board = 0;       // the simulator's time over the run
  double chip = 0;        // the sum of the chip's write cycles
  std::uint64_t cycles = 0;
  std::size_t faults = 0;
};

// One quillet run; `trace` empty for none.
Run run_quillet(const fs::path& folder, const std::string& twc, const fs::path& trace) {
  Run run;
  fs::remove(folder / "chip");
  sim::SimBoard* sim = nullptr;
  std::ostringstream messages;
  SilentIo console;
  quillet::Quillet program(
      console,
      [&]() -> std::unique_ptr<platform::Board> {
        auto board = std::make_unique<sim::SimBoard>(
            sim::parse_options("chip=4051,clock=real,twc=" + twc +
                               ",state=" + (folder / "chip").string()),
            messages);
        sim = board.get();
        run.board = -seconds(sim->board_time());
        if (trace.empty()) return board;
        return std::make_unique<platform::TraceBoard>(std::move(board), trace.string(),
                                                      platform::make_text_trace);
      },
      [] { return 0; }, folder / "velnor.cfg");
  program.set_timing(driver::fast_timing);
  const double cpu0 = process_cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  run.status = program.main({"quillet", (folder / "image").string(), "4", "n"});
  const auto t1 = std::chrono::steady_clock::now();
  run.cpu = process_cpu_seconds() - cpu0;
  run.wall = std::chrono::duration<double>(t1 - t0).count();
  if (sim != nullptr) {
    run.board += seconds(sim->board_time());
    run.chip = seconds(sim->chip().write_time_total());
    run.cycles = sim->chip().write_cycles();
    run.faults = sim->faults().size();
  }
  return run;
}

struct TraceCount {
  std::uint64_t accesses = 0;  // in write_data
  std::uint64_t polls = 0;
  std::uint64_t notes = 0;     // in the whole run
};

// write_data runs from its PPI_MODE_WRITE mode word (0x89 strobed into the 8255's control
// register: control register 0x05 with the data latch at 0x89) to its PPI_MODE_READ.
TraceCount count_trace(const fs::path& path) {
  TraceCount count;
  std::ifstream in(path);
  std::string line;
  std::string latch;
  int phase = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string time, kind, address, value;
    words >> time >> kind >> address >> value;
    if (kind == "note") {
      ++count.notes;
      continue;
    }
    const bool access = kind == "outb" || kind == "outw" || kind == "inb";
    if (!access) continue;
    if (phase == 1) {
      ++count.accesses;
      if (kind == "inb") ++count.polls;
    }
    if (kind == "outb" && address == "0378") latch = value;
    if (kind == "outb" && address == "037a" && value == "05") {
      if (latch == "89" && phase == 0) phase = 1;
      else if (latch == "99" && phase == 1) phase = 2;
    }
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> settings(argv + 1, argv + argc);
  if (settings.empty()) settings = {"300", "1200", "2000", "300-2000"};

  char pattern[] = "/tmp/velnor-pace-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path folder = pattern;
  write_image(folder / "image.hex");
  std::ofstream(folder / "velnor.cfg") << '1';

  const driver::Timing& timing = driver::fast_timing;
  const double setup = seconds(3 * timing.reset + timing.erase_pulse + 2 * timing.vpp_settle);
  std::printf("quillet FILE 4 n, VELNOR_TIMING=fast, sim:chip=4051,clock=real; %ld CPUs online,"
              " load average %s\n",
              sysconf(_SC_NPROCESSORS_ONLN), load_average().c_str());
  std::printf("floor = the chip's write cycles + %.3f s of setup waits\n\n", setup);
  std::printf("%-22s %8s %8s %7s %7s %6s %6s %8s %6s %14s\n", "twc", "floor s", "wall s",
              "/floor", "board", "cpu", "faults", "acc/byte", "polls", "traced /fl cpu");
  bool all_met = true;
  for (const std::string& twc : settings) {
    const Run plain = run_quillet(folder, twc, {});
    const Run traced = run_quillet(folder, twc, folder / "trace.txt");
    const TraceCount count = count_trace(folder / "trace.txt");
    fs::remove(folder / "trace.txt");
    const double floor = plain.chip + setup;
    const double traced_floor = traced.chip + setup;
    const auto bytes = static_cast<double>(traced.cycles);
    const std::size_t faults = plain.faults + traced.faults;
    const bool met = plain.status == 0 && traced.status == 0 && plain.wall <= 1.05 * floor &&
                     plain.cpu <= 0.10 * plain.wall && faults == 0 && count.notes == 0;
    all_met = all_met && met;
    std::printf("%-22s %8.3f %8.3f %7.4f %7.4f %6.3f %6zu %8.1f %6.2f %7.4f %6.3f%s\n",
                twc.c_str(), floor, plain.wall, plain.wall / floor, plain.board / floor,
                plain.cpu / plain.wall, faults, static_cast<double>(count.accesses) / bytes,
                static_cast<double>(count.polls) / bytes, traced.wall / traced_floor,
                traced.cpu / traced.wall,
                plain.status != 0 || traced.status != 0 ? "  (the run failed)" : "");
  }
  std::printf("\nload average afterwards %s; goals (wall <= 1.05 floor, cpu <= 0.10, no "
              "fault): %s\n",
              load_average().c_str(), all_met ? "met" : "NOT met");
  fs::remove_all(folder);
  return all_met ? 0 : 1;
}
