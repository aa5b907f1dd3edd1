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

  // How long a wait sleeps before its first poll: a little short of the shortest cycle
  // learnt, by a margin for the sleep's own wake-up jitter and the chip's. Nothing while
  // no cycle has been seen: then the polls start at once.
  Wait first_nap() const;

  // The sleep before the next poll of a chip still busy `waited` after its wait began:
  // a twelfth of how far this chip's cycles usually run past the shortest, or of how far
  // this one already has, whichever is longer. So a steady chip is polled closely at the
  // end it keeps, a varying one about twelve times over its range, and one that runs
  // late at ever longer gaps. Before any cycle has been seen, a 64th of the time waited.
  Wait gap(Wait waited) const;

  // A wait's polls saw RDY/BSY high `ready` after it began, the one before it (if any)
  // saw it low `last_busy` after.
  void ready_after(std::optional<Wait> last_busy, Wait ready);

  // The least of what the last cycles are known to have lasted at least: so a faster
  // chip is followed at once and a slower one once its cycles fill the memory. A cycle
  // already over at the first poll, sooner than the shortest learnt, was faster than
  // anything learnt: half that time stands for it, so that the next nap ends early
  // enough to see a cycle end again.
  std::optional<Wait> shortest() const;
  // The running mean of how far the cycles end past the shortest, over the cycles whose
  // end a poll saw come.
  Wait spread() const { return spread_; }

 private:
  void remember(Wait at_least);

  static constexpr std::size_t cycles_kept = 16;
  std::array<Wait, cycles_kept> at_least_{};
  std::size_t remembered_ = 0;
  std::size_t next_ = 0;
  Wait spread_{0};
};

}  // namespace velnor::driver
