#pragma once
// What a command says while it runs: a line per step on standard error, and on a
// terminal a progress bar per loop over the chip, drawn in place.
#include <chrono>
#include <string>
#include <string_view>

#include "commands/chip/command_io.h"
#include "commands/chip/events.h"
#include "platform/clock.h"

namespace velnor::commands {

// The bar is drawn at most this often, by the board's clock, so that a slow link is not
// flooded and a run on the virtual clock draws as one on a board would.
inline constexpr std::chrono::milliseconds bar_interval{100};

// "[##########----------]  50%  2048/4096 bytes  3 s left", shortened to fit a terminal
// of `columns` (0: one that does not say, taken as 80): a shorter bar, then percent and
// bytes alone, then the percent. The time left is given once a second of work or 5 % of
// the bytes is done, since the first bytes' pace (the setup waits among them) says little.
std::string bar_text(int done, int total, std::chrono::nanoseconds elapsed, int columns);

class ProgressBar {
 public:
  // Draws nothing when `shown` is false (standard error is no terminal, or --quiet).
  // `events`, when given (it outlives the bar), has the loop's progress events too.
  ProgressBar(CommandIo& console, platform::Clock& clock, int total, bool shown,
              EventSink* events = nullptr);
  // Takes the line away again.
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // `done` bytes of the total handled. The last, done == total, is always drawn, so the
  // bar ends on 100 % however quickly the loop ended.
  void update(int done);

 private:
  void draw(int done, std::chrono::nanoseconds now);

  CommandIo& console_;
  platform::Clock& clock_;
  EventSink* events_ = nullptr;
  int total_;
  bool shown_;
  bool drawn_ = false;
  int drawn_done_ = 0;
  std::chrono::nanoseconds start_;
  std::chrono::nanoseconds last_{};
};

// The steps' lines: each on standard error unless --quiet, faults always.
class Reporter {
 public:
  Reporter(CommandIo& console, bool quiet) : console_(console), quiet_(quiet) {}

  void step(std::string_view line) const {
    if (!quiet_) console_.err(std::string(line) + "\n");
  }
  void fault(std::string_view line) const { console_.err(std::string(line) + "\n"); }
  bool quiet() const { return quiet_; }
  // A bar for a loop of `total` bytes, on a terminal only.
  ProgressBar bar(platform::Clock& clock, int total, EventSink* events = nullptr) const {
    return ProgressBar(console_, clock, total, !quiet_ && console_.err_is_terminal(), events);
  }

 private:
  CommandIo& console_;
  bool quiet_;
};

}  // namespace velnor::commands
