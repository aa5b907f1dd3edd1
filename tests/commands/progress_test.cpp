// The progress bar: what it says at each width, when it dares an estimate, and that a loop
// ends on 100 % whatever its pace.
#include "commands/chip/progress.h"

#include "commands/production/gang_console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

namespace velnor::commands {
namespace {

using namespace std::chrono_literals;

TEST(BarText, FitsTheLineAndShortensToPercentAndBytes) {
  const struct {
    int columns;
    const char* text;
  } cases[] = {
      {200, "[###############---------------]  50%  2048/4096 bytes  4 s left"},
      {80, "[###############---------------]  50%  2048/4096 bytes  4 s left"},
      {0, "[###############---------------]  50%  2048/4096 bytes  4 s left"},  // unknown
      {60, "[############-------------]  50%  2048/4096 bytes  4 s left"},
      {40, " 50%  2048/4096 bytes  4 s left"},
      {25, " 50%  2048/4096 bytes"},
      {10, " 50%"},
      {3, " 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    const std::string text = bar_text(2048, 4096, 4s, c.columns);
    EXPECT_EQ(text, c.text);
    // The last column is left free, so the terminal never wraps the line.
    if (c.columns > 0) {
      EXPECT_LT(text.size(), static_cast<std::size_t>(c.columns));
    }
  }
}

TEST(BarText, EstimatesOnlyAfterASecondOrFivePercent) {
  const struct {
    int done;
    std::chrono::nanoseconds elapsed;
    bool estimate;
  } cases[] = {
      {10, 100ms, false},   // the first bytes, with the setup waits: no pace yet
      {204, 900ms, false},  // just under 5 % of 4096, under a second
      {205, 900ms, true},   // 5 %
      {20, 1s, true},       // a second of work
      {0, 5s, false},       // no byte: no pace
      {4096, 5s, false},    // done
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.done);
    EXPECT_EQ(bar_text(c.done, 4096, c.elapsed, 80).find(" s left") != std::string::npos,
              c.estimate);
  }
}

class RecordingIo final : public CommandIo {
 public:
  void err(std::string_view text) override { written += text; }
  void out(std::string_view) override {}
  bool err_is_terminal() const override { return true; }
  bool input_is_terminal() const override { return true; }
  int err_columns() override { return columns; }
  int read_key() override { return 0; }
  std::string read_input(std::size_t) override { return {}; }
  int pending_signal() const override { return 0; }

  std::string written;
  int columns = 80;
};

// Each draw from the line's start.
std::vector<std::string> draws(const std::string& written) {
  std::vector<std::string> result;
  for (std::size_t at = written.find('\r'); at != std::string::npos;) {
    const std::size_t next = written.find('\r', at + 1);
    result.push_back(written.substr(at + 1, next == std::string::npos ? next : next - at - 1));
    at = next;
  }
  return result;
}

// A loop faster than the bar's interval ends on 100 %, drawn once, and the line is taken
// away after; a resized terminal gets a bar of its new width at the next draw.
TEST(ProgressBar, EndsOnAHundredPercentAndFollowsTheWidth) {
  RecordingIo console;
  platform::VirtualClock clock;
  {
    ProgressBar bar(console, clock, 3186, true);
    for (int done = 1; done <= 2000; ++done) bar.update(done);  // within one interval
    clock.advance(bar_interval);
    console.columns = 40;
    for (int done = 2001; done <= 3186; ++done) bar.update(done);
    for (int again = 0; again < 900; ++again) bar.update(3186);  // the gaps' FF bytes
  }
  const std::vector<std::string> drawn = draws(console.written);
  ASSERT_EQ(drawn.size(), 4u) << console.written;
  EXPECT_EQ(drawn[0], "[------------------------------]   0%  0/3186 bytes\x1b[K");
  // 40 columns: the bar gives way to the estimate, then takes its room again at the end.
  EXPECT_EQ(drawn[1], " 62%  2001/3186 bytes  1 s left\x1b[K");
  EXPECT_EQ(drawn[2], "[###############] 100%  3186/3186 bytes\x1b[K");
  EXPECT_EQ(drawn[3], "\x1b[K");
}

// On several boards a board's bar is drawn in its status line, after its number, name
// and chip, in its step's place, and taken away with the loop; no bar of its own reaches
// the terminal. In a narrow terminal the line drops the board's name before the bar
// drops its own parts.
TEST(ProgressBar, OnSeveralBoardsIsTheBoardsStatusLine) {
  const struct {
    int columns;
    const char* drawn;  // the second board's status line with its bar at 100 %
    const char* after;  // and once the bar is taken away
  } cases[] = {
      {80, "2 LPT2  chip 7     [##############################] 100%  512/512 bytes",
       "2 LPT2  chip 7  Programming 512 bytes"},
      {60, "2 LPT2  chip 7     [##################] 100%  512/512 bytes",
       "2 LPT2  chip 7  Programming 512 bytes"},
      {40, "2 LPT2  chip 7     100%  512/512 bytes", "2 LPT2  chip 7  Programming 512 bytes"},
      {24, "2  chip 7     100%", "2  chip 7  Programming"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    RecordingIo console;
    console.columns = c.columns;
    platform::VirtualClock clock;
    GangConsole gang(console, {"LPT1", "LPT2"});
    gang.chip(1, 7);
    gang.board(1).err("Programming 512 bytes\n");
    const auto last_draw = [&] {
      return console.written.substr(console.written.rfind("\r\x1b[J") + 4);
    };

    {
      ProgressBar bar(gang.board(1), clock, 512, true);
      bar.update(512);
      const std::string drawn = last_draw();
      EXPECT_EQ(drawn.substr(drawn.find('\n') + 1), std::string(c.drawn) + "\n");
      std::istringstream lines(drawn);
      for (std::string line; std::getline(lines, line);)
        EXPECT_LT(line.size(), static_cast<std::size_t>(c.columns)) << line;
    }
    const std::string after = last_draw();
    EXPECT_EQ(after.substr(after.find('\n') + 1), std::string(c.after) + "\n");
    gang.close();
    EXPECT_EQ(console.written.find("\x1b[K"), std::string::npos) << console.written;
  }
}

}  // namespace
}  // namespace velnor::commands
