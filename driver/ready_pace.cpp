#include "driver/ready_pace.h"

#include <algorithm>

namespace velnor::driver {

namespace {

using std::chrono::microseconds;

// The first poll comes this far before the shortest cycle learnt, itself a poll that
// still saw the chip busy, so up to a poll's spacing short of the cycle's end: enough for
// a nap that wakes a little late, and for a chip whose cycles wander by a fraction of a
// per cent. No more, since the polls from there to the end are spun: at a short cycle
// they are most of the CPU the wait costs.
ReadyPace::Wait margin(ReadyPace::Wait shortest) { return microseconds(2) + shortest / 256; }

constexpr int polls_over_spread = 12;
// Before any cycle has been seen, the polls from the pulse on come at a 64th of the time
// waited: the first cycle is learnt to within about 2 %.
constexpr int polls_while_learning = 64;
constexpr int spread_weight = 8;  // a new cycle's share of the running spread: 1/8

}  // namespace

std::optional<ReadyPace::Wait> ReadyPace::shortest() const {
  if (remembered_ == 0) return std::nullopt;
  return *std::min_element(at_least_.begin(), at_least_.begin() + remembered_);
}

ReadyPace::Wait ReadyPace::first_nap() const {
  const std::optional<Wait> shortest_cycle = shortest();
  if (!shortest_cycle) return Wait::zero();
  return std::max(Wait::zero(), *shortest_cycle - margin(*shortest_cycle));
}

ReadyPace::Wait ReadyPace::gap(Wait waited) const {
  const std::optional<Wait> shortest_cycle = shortest();
  if (!shortest_cycle) return waited / polls_while_learning;
  return std::max(spread_, waited - *shortest_cycle) / polls_over_spread;
}

void ReadyPace::ready_after(std::optional<Wait> last_busy, Wait ready) {
  if (!last_busy) {
    const std::optional<Wait> before = shortest();
    if (!before || ready < *before) remember(ready / 2);
    // Otherwise the first poll simply came late: the cycle says nothing new.
    return;
  }
  remember(*last_busy);
  const Wait past = ready - *shortest();
  spread_ += (std::max(Wait::zero(), past) - spread_) / spread_weight;
}

void ReadyPace::remember(Wait at_least) {
  at_least_[next_] = at_least;
  next_ = (next_ + 1) % cycles_kept;
  remembered_ = std::min(remembered_ + 1, cycles_kept);
}

}  // namespace velnor::driver
