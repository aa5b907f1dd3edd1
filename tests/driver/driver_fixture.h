#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "tests/support/image_pattern.h"
#include "tests/driver/recording_board.h"

namespace velnor::driver::testing {

// A driver on LPT1 at 0x378 over the recording port and clock, keeping `timing`'s waits.
struct RecordedDriver {
  explicit RecordedDriver(const Timing& timing = standard_timing) : driver(clock, timing) {
    driver.set_port(BASE);
    driver.attach(&io);
  }
  RecordedDriver(const RecordedDriver&) = delete;
  RecordedDriver& operator=(const RecordedDriver&) = delete;

  std::vector<std::string> bus() const { return decode(log.events, driver.timing().bus_read); }
  // What the 8255 saw: the same list on either bus.
  std::vector<std::string> chip_ops() const { return chip_view(log.events); }
  std::vector<std::string> accesses() const { return raw_accesses(log.events); }

  Log log;
  RecordingPort io{log};
  RecordingClock clock{log};
  test_support::CodeImage image;
  Driver driver;
};

class DriverTest : public ::testing::Test, protected RecordedDriver {
 protected:
  void forget() { log.events.clear(); }

  static long count(const std::vector<std::string>& ops, const std::string& op) {
    return std::count(ops.begin(), ops.end(), op);
  }

  // A progress hook that keeps every index it is given.
  ProgressHook recorder() {
    return [this](int index) { progress.push_back(index); };
  }
  static std::vector<int> indices(int n) {
    std::vector<int> all(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) all[static_cast<std::size_t>(i)] = i;
    return all;
  }

  std::vector<int> progress;
};

using Ops = std::vector<std::string>;

// The fixed sequences the operations are made of, as decode() shows them.
inline Ops operator+(Ops a, const Ops& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline const Ops reset_ops = {"b be", "wait 10", "b 42"};

}  // namespace velnor::driver::testing
