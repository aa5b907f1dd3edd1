#include "driver/ready_pace.h"

#include <algorithm>
#include <cmath>

namespace velnor::driver {

namespace {

using std::chrono::microseconds;

// The first poll comes this far before the range's start (on a steady chip, a poll that
// still saw its shortest cycle busy, so up to a poll's spacing short of that cycle's
// end): enough for a nap that wakes a little late, and for a chip whose cycles wander by
// a fraction of a per cent. No more, since on a steady chip the polls from there to the
// end are spun: at a short cycle they are most of the CPU the wait costs.
ReadyPace::Wait margin(ReadyPace::Wait shortest) { return microseconds(2) + shortest / 256; }

// Why the root, and why 18. For ends spread evenly over a range W, polls of density r(t)
// cost P = integral of r(t) (W - t) / W polls a wait and find its end L = integral of
// 1 / (2 W r(t)) late; by Cauchy-Schwarz P L >= (integral of sqrt(W - t))^2 / (2 W^2) =
// 2W/9, met when r falls as 1 / sqrt(W - t): these gaps, which give P = 2k/3, L = W/(3k)
// for k polls over the range. Whole polls (the one that sees the end counted) raise that
// least to about 0.228 W; the range learnt from sixteen cycles, a little wider than the
// chip's, and the first poll at its start bring this schedule to about 0.275 W. On cycles
// of 300-2000 us: 13.2 polls and 35 us late (3.1 % of the mean cycle, about the 1.03 the
// wall may take); 15 would give 11.3 polls and 42 us. Fewer polls are bought only with
// lateness along that curve: 8 polls are at least 47 us late, and 1.03 asks at least
// about 12. (The simulated board on the real clock charges each access a microsecond of
// the chip's time, so there a wait's polls shorten its cycle: its wall shows about L - P,
// 1.019 at 13 polls, where a board whose polls take time of their own shows about 1.03.)
constexpr int polls_over_range = 18;
constexpr int closest_over_range = 4 * polls_over_range;
constexpr int polls_past_range = 12;
constexpr int spreads_to_longest = 3;
// Before any cycle has been seen, the polls from the pulse on come at a 64th of the time
// waited: the first cycle is learnt to within about 2 %.
constexpr int polls_while_learning = 64;
constexpr int spread_weight = 8;  // a new cycle's share of the running spread: 1/8

}  // namespace

ReadyPace::Wait ReadyPace::least_remembered() const {
  return *std::min_element(at_least_.begin(), at_least_.begin() + remembered_);
}

void ReadyPace::settle() {
  const Wait least = least_remembered();
  shortest_ = faster_guess_ && *faster_guess_ < least ? *faster_guess_ : least;
  const Wait most = *std::max_element(at_most_.begin(), at_most_.begin() + remembered_);
  longest_ = std::max(*shortest_, std::min(most, *shortest_ + spreads_to_longest * spread_));
  const Wait beyond = (*longest_ - *shortest_) / static_cast<int>(cycles_kept);
  range_ = Range{*shortest_ - beyond, *longest_ + beyond};
}

ReadyPace::Wait ReadyPace::first_nap() const {
  const std::optional<Range>& ends = range_;
  if (!ends) return Wait::zero();
  return std::max(Wait::zero(), ends->low - margin(ends->low));
}

ReadyPace::Wait ReadyPace::gap(Wait waited) const {
  const std::optional<Range>& ends = range_;
  if (!ends) return waited / polls_while_learning;
  if (waited >= ends->high) return (waited - ends->low) / polls_past_range;
  const Wait width = ends->high - ends->low;
  const double left = static_cast<double>((ends->high - waited).count());
  const auto spaced = Wait(static_cast<Wait::rep>(
      std::sqrt(static_cast<double>(width.count()) * left) / polls_over_range));
  return std::max(width / closest_over_range, spaced);
}

void ReadyPace::ready_after(std::optional<Wait> last_busy, Wait ready) {
  if (!last_busy) {
    const std::optional<Wait> before = shortest_;
    // Otherwise the first poll simply came late: the cycle says nothing new.
    if (before && ready >= *before) return;
    remember(before ? std::max(Wait::zero(), ready - gap(ready)) : ready / 2, ready);
    faster_guess_ = ready / 2;
    settle();
    return;
  }
  faster_guess_.reset();
  remember(*last_busy, ready);
  spread_ += (std::max(Wait::zero(), ready - least_remembered()) - spread_) / spread_weight;
  settle();
}

void ReadyPace::remember(Wait at_least, Wait at_most) {
  at_least_[next_] = at_least;
  at_most_[next_] = at_most;
  next_ = (next_ + 1) % cycles_kept;
  remembered_ = std::min(remembered_ + 1, cycles_kept);
}

}  // namespace velnor::driver
