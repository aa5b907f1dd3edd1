// The claim's latency on the line's ledger: STATIONS x BOARDS connections at once, each
// claiming its share of CLAIMS numbers from the counter, then the list, then as a
// generator's values, each claim timed from its statement's sending to its commit's
// answer. Prints each source's median, 99th percentile and claims per second.
// Usage: ledger_claims_bench URI LIST_CRC32 CLAIMS STATIONS BOARDS
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "commands/production/pg_ledger.h"

namespace {

using velnor::commands::LedgerTag;
using velnor::commands::PgLedger;
using Clock = std::chrono::steady_clock;

enum class Source { counter, list, generator };

// One connection's claims, each one's microseconds into `times`.
void claim_all(const std::string& uri, const std::string& list, Source source, int station,
               int board, long claims, std::vector<double>& times) {
  PgLedger ledger(uri);
  LedgerTag tag{"bench" + std::to_string(station), "board" + std::to_string(board), "bench", "", 0};
  for (long i = 0; i < claims; ++i) {
    tag.chip = static_cast<int>(i + 1);
    const auto start = Clock::now();
    switch (source) {
      case Source::counter:
        ledger.claim_counter("bench-counter", 1, 1, tag);
        break;
      case Source::list:
        if (!ledger.claim_line(list, "bench-list", tag)) throw std::runtime_error("the list ran out");
        break;
      case Source::generator: {
        char value[32];
        std::snprintf(value, sizeof value, "%02X:%02X:%02X:%02X", station, board,
                      static_cast<int>(i >> 8 & 0xFF), static_cast<int>(i & 0xFF));
        if (ledger.claim_value("bench-gen", value, "command bench", tag))
          throw std::runtime_error("a generated value was held already");
        break;
      }
    }
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: ledger_claims_bench URI LIST_CRC32 CLAIMS STATIONS BOARDS\n");
    return 2;
  }
  const std::string uri = argv[1];
  const std::string list = argv[2];
  const long claims = std::stol(argv[3]);
  const int stations = std::stoi(argv[4]);
  const int boards = std::stoi(argv[5]);
  const int connections = stations * boards;
  const struct {
    Source source;
    const char* name;
  } sources[] = {{Source::counter, "counter"}, {Source::list, "list"}, {Source::generator, "generator"}};
  for (const auto& source : sources) {
    std::vector<std::vector<double>> times(static_cast<std::size_t>(connections));
    const auto start = Clock::now();
    {
      std::vector<std::jthread> threads;
      for (int c = 0; c < connections; ++c) {
        threads.emplace_back([&, c] {
          claim_all(uri, list, source.source, c / boards, c % boards, claims / connections,
                    times[static_cast<std::size_t>(c)]);
        });
      }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (const auto& one : times) all.insert(all.end(), one.begin(), one.end());
    std::sort(all.begin(), all.end());
    const auto at = [&](double fraction) {
      return all[std::min(all.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(all.size())))];
    };
    std::printf("%-9s %ld claims on %d connections: median %.2f ms, p99 %.2f ms, %.0f claims/s\n",
                source.name, static_cast<long>(all.size()), connections, at(0.5) / 1000,
                at(0.99) / 1000, static_cast<double>(all.size()) / seconds);
  }
  return 0;
}
