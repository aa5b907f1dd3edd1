#include "commands/progress.h"

#include <cstdio>

namespace velnor::commands {

namespace {

constexpr int bar_width = 30;

}  // namespace

std::string bar_text(int done, int total, std::chrono::nanoseconds elapsed) {
  const int shown = total > 0 ? done * bar_width / total : bar_width;
  // Built with += throughout: GCC 12 at -O3 warns (-Wrestrict) of "literal" + string&&.
  std::string text = "[";
  text.append(static_cast<std::size_t>(shown), '#');
  text.append(static_cast<std::size_t>(bar_width - shown), '-');
  text += ']';
  char figures[96];
  const int percent = total > 0 ? done * 100 / total : 100;
  std::snprintf(figures, sizeof figures, " %3d%%  %d/%d bytes", percent, done, total);
  text += figures;
  // The time left at the pace so far; none before the first byte gives a pace.
  if (done > 0 && done < total) {
    const double seconds = std::chrono::duration<double>(elapsed).count() *
                           (total - done) / done;
    std::snprintf(figures, sizeof figures, "  %.0f s left", seconds + 0.5);
    text += figures;
  }
  return text;
}

ProgressBar::ProgressBar(Console& console, platform::Clock& clock, int total, bool shown)
    : console_(console), clock_(clock), total_(total), shown_(shown), start_(clock.now()) {
  if (shown_) draw(0, start_);
}

ProgressBar::~ProgressBar() {
  if (drawn_) console_.err("\r\x1b[K");
}

void ProgressBar::update(int done) {
  if (!shown_) return;
  const auto now = clock_.now();
  if (now - last_ >= bar_interval) draw(done, now);
}

void ProgressBar::draw(int done, std::chrono::nanoseconds now) {
  last_ = now;
  drawn_ = true;
  // From the line's start, the rest of the line cleared: a shorter text leaves nothing.
  std::string line = "\r";
  line += bar_text(done, total_, now - start_);
  line += "\x1b[K";
  console_.err(line);
}

}  // namespace velnor::commands
