#pragma once
// The pace of the chip in the socket: what its byte write cycles have taken so far, so
// that a ready wait sleeps through most of the cycle and polls RDY/BSY only around its
// end. Chips differ (the data sheet gives 1.2 ms typical and 2.0 ms at most, and no
// shortest), and one chip may vary from byte to byte.
#include <array>
#include <chrono>
#include <cstddef>
#include <optional>

namespace velnor::driver {

class ReadyPace {
 public:
  using Wait = std::chrono::nanoseconds;

  // How long a wait sleeps before its first poll: a little short of where this chip's
  // cycles begin to end (see Range), by a margin for the sleep's own wake-up jitter and
  // the chip's. Nothing while no cycle has been seen: then the polls start at once.
  Wait first_nap() const;

  // The sleep before the next poll of a chip still busy `waited` after its wait began.
  // Within the range its cycles end in, the square root of the range times what is left
  // of it, over 18: a poll early in the range is paid by nearly every cycle and finds
  // few ends, one late in it only by the few cycles still running, so the gaps narrow
  // towards the range's end. For ends spread evenly that spends the fewest polls for the
  // lateness (about 12 polls, a 54th of the range late); a steady chip, whose range is a
  // few microseconds, is polled closely at the end it keeps. No gap is shorter than a
  // 72nd of the range: the root would crowd the polls at an end known only to about a
  // sixteenth of the range. Past the range, a twelfth of the time since its start: a
  // chip that turned slower is polled at ever longer gaps, and found at most about 8 %
  // late. Before any cycle has been seen, a 64th of the time waited.
  Wait gap(Wait waited) const;

  // A wait's polls saw RDY/BSY high `ready` after it began, the one before it (if any)
  // saw it low `last_busy` after.
  void ready_after(std::optional<Wait> last_busy, Wait ready);

  // The least of what the last cycles are known to have lasted at least: so a faster
  // chip is followed at once and a slower one once its cycles fill the memory. A cycle
  // already over at the first poll, sooner than the shortest learnt, was faster than
  // anything learnt: it is remembered as ending a gap before that poll, and for the next
  // wait alone half its time stands for the shortest, so that a chip that turned faster
  // is seen to end again within a few waits, and one that varies is not polled from
  // half its shortest cycle for the next sixteen.
  std::optional<Wait> shortest() const { return shortest_; }
  // The most of what the last cycles are known to have lasted at most, but no further
  // past the shortest than three times the spread: the cycles of a pace the chip has
  // left stay in the memory, but the spread follows within a few cycles.
  std::optional<Wait> longest() const { return longest_; }
  // The running mean of how far the cycles end past the shortest, over the cycles whose
  // end a poll saw come.
  Wait spread() const { return spread_; }

 private:
  // Where this chip's cycles end: from the shortest to the longest learnt, widened at
  // each side by a sixteenth of that, since the least and the most of sixteen cycles
  // spread evenly fall about that far within the chip's own bounds.
  struct Range {
    Wait low;
    Wait high;
  };
  void remember(Wait at_least, Wait at_most);
  Wait least_remembered() const;  // with at least one cycle remembered
  // What the waits ask of the memory, worked out again after each change of it, once a
  // cycle, so that a wait's naps and polls read it as it stands.
  void settle();

  static constexpr std::size_t cycles_kept = 16;
  std::array<Wait, cycles_kept> at_least_{};
  std::array<Wait, cycles_kept> at_most_{};
  std::size_t remembered_ = 0;
  std::size_t next_ = 0;
  std::optional<Wait> faster_guess_;
  Wait spread_{0};
  std::optional<Wait> shortest_;
  std::optional<Wait> longest_;
  std::optional<Range> range_;
};

}  // namespace velnor::driver
