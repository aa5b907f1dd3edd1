#include "commands/chip/progress.h"

#include <algorithm>
#include <cstdio>

namespace velnor::commands {

namespace {

constexpr int bar_width = 30;
// Narrower than this the bar says too little to be worth its room.
constexpr int narrowest_bar = 10;
constexpr int unknown_columns = 80;
constexpr std::chrono::seconds estimate_after_time{1};
constexpr int estimate_after_percent = 5;

std::string bar_cells(int done, int total, int width) {
  const int shown = total > 0 ? static_cast<int>(static_cast<long long>(done) * width / total)
                              : width;
  // Built with += throughout: GCC 12 at -O3 warns (-Wrestrict) of "literal" + string&&.
  std::string text = "[";
  text.append(static_cast<std::size_t>(shown), '#');
  text.append(static_cast<std::size_t>(width - shown), '-');
  text += "] ";
  return text;
}

}  // namespace

std::string bar_text(int done, int total, std::chrono::nanoseconds elapsed, int columns) {
  char figures[96];
  const int percent = total > 0 ? static_cast<int>(static_cast<long long>(done) * 100 / total)
                                : 100;
  std::snprintf(figures, sizeof figures, "%3d%%", percent);
  const std::string percent_text = figures;
  std::snprintf(figures, sizeof figures, "  %d/%d bytes", done, total);
  const std::string bytes_text = figures;
  std::string estimate;
  if (done > 0 && done < total &&
      (elapsed >= estimate_after_time ||
       static_cast<long long>(done) * 100 >= static_cast<long long>(total) * estimate_after_percent)) {
    const double seconds = std::chrono::duration<double>(elapsed).count() *
                           (total - done) / done;
    std::snprintf(figures, sizeof figures, "  %.0f s left", seconds + 0.5);
    estimate = figures;
  }
  // The last column stays free: a terminal that wraps on reaching it would put the next
  // draw on a line of its own.
  const auto room = static_cast<std::size_t>(std::max((columns > 0 ? columns : unknown_columns) - 1, 0));
  std::string figures_text = percent_text;
  figures_text += bytes_text;
  figures_text += estimate;
  const std::size_t around_bar = 3;  // "[", "] "
  for (int width = bar_width; width >= narrowest_bar; --width) {
    if (around_bar + static_cast<std::size_t>(width) + figures_text.size() <= room)
      return bar_cells(done, total, width) + figures_text;
  }
  if (figures_text.size() <= room) return figures_text;
  std::string short_text = percent_text;
  short_text += bytes_text;
  if (short_text.size() <= room) return short_text;
  return percent_text.substr(0, std::min(room, percent_text.size()));
}

ProgressBar::ProgressBar(CommandIo& console, platform::Clock& clock, int total, bool shown,
                         EventSink* events)
    : console_(console), clock_(clock), events_(events), total_(total), shown_(shown),
      start_(clock.now()) {
  if (events_ != nullptr) events_->progress(0, total_);
  if (shown_) draw(0, start_);
}

ProgressBar::~ProgressBar() {
  if (drawn_) console_.progress({});
}

void ProgressBar::update(int done) {
  if (events_ != nullptr) events_->progress(done, total_);
  if (!shown_) return;
  const auto now = clock_.now();
  const bool finished = done >= total_ && drawn_done_ < total_;
  if (finished || now - last_ >= bar_interval) draw(done, now);
}

void ProgressBar::draw(int done, std::chrono::nanoseconds now) {
  last_ = now;
  drawn_ = true;
  drawn_done_ = done;
  // The width is asked at every draw, so a resized terminal gets a bar that fits it.
  console_.progress(bar_text(done, total_, now - start_, console_.err_columns()));
}

}  // namespace velnor::commands
