#include "platform/trace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "platform/error.h"
#include "tests/support/temp_dir.h"

namespace velnor::platform {
namespace {

using ::testing::ElementsAre;

constexpr std::uint16_t BASE = 0x378;

class RecordingIo final : public PortIo {
 public:
  void outb(std::uint16_t a, std::uint8_t v) override { log.push_back({'b', a, v}); }
  void outw(std::uint16_t a, std::uint16_t v) override { log.push_back({'w', a, v}); }
  std::uint8_t inb(std::uint16_t a) override {
    log.push_back({'i', a, read_value});
    return read_value;
  }
  struct Access {
    char kind;
    unsigned address, value;
    bool operator==(const Access&) const = default;
  };
  std::vector<Access> log;
  std::uint8_t read_value = 0;
};

// A board with a virtual clock; the test keeps hold of its parts.
class FakeBoard final : public Board {
 public:
  // Holds references only, so the recorder, the clock and the sink must outlive the board.
  FakeBoard(RecordingIo& io, VirtualClock& clock, NoteSink& notes)
      : io_(io), clock_(clock), notes_(notes) {}
  PortTable port_table() override { return PortTable{{BASE, 0}}; }
  PortIo& open(Lpt) override { return io_; }
  Clock& clock() override { return clock_; }
  std::string name() const override { return "fake"; }
  void finish() override {
    // Calling an empty std::function throws, hence the test for a sink.
    if (notes_) notes_(clock_.now(), "finished");
  }
  // Stored through the reference, so the sink that the trace installs lands in the fixture's own
  // notes, and bus_cycle can raise a note as the board would.
  void set_note_sink(NoteSink sink) override { notes_ = std::move(sink); }

 private:
  RecordingIo& io_;
  VirtualClock& clock_;
  NoteSink& notes_;
};

class Trace : public ::testing::Test {
 protected:
  std::unique_ptr<TraceBoard> traced() {
    // Stamps taken from the clock itself would begin at 7000000 instead of 0.
    clock.advance(std::chrono::seconds{7});  // the trace counts from its own start
    return std::make_unique<TraceBoard>(std::make_unique<FakeBoard>(io, clock, notes), out,
                                        make_text_trace);
  }
  // sendport('b', 0x42), then getport('c') reading RDY/BSY high.
  void bus_cycle(Board& board) {
    PortIo& port = board.open(Lpt::lpt1);
    port.outb(BASE, 0x42);
    port.outb(BASE + 2, 0x0C);
    port.outb(BASE + 2, 0x0D);
    port.outb(BASE + 2, 0x0C);
    // Moves the stamps from 0 to 5; the delay of 1 ms further down takes them to 1005.
    clock.advance(std::chrono::microseconds{5});
    port.outw(BASE, 0x00FF);
    port.outb(BASE + 2, 0x20);
    port.outb(BASE + 2, 0x22);
    board.clock().delay(1);
    io.read_value = 0x01;
    EXPECT_EQ(port.inb(BASE), 0x01);
    // The note is dated 3 µs ahead, giving 1008, yet it comes before the 1005 of finish: lines
    // stand in order of arrival, not of time. Its line break becomes a space, so that one note
    // stays one line.
    notes(clock.now() + std::chrono::microseconds{3}, "pulse too short\n$end");
  }
  RecordingIo io;
  VirtualClock clock;
  Board::NoteSink notes;
  std::ostringstream out;
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

TEST_F(Trace, TextLinesInBoardMicroseconds) {
  auto board = traced();
  bus_cycle(*board);
  board->finish();
  EXPECT_THAT(lines(out.str()),
              ElementsAre("0 outb 0378 42", "0 outb 037a 0c", "0 outb 037a 0d",
                          "0 outb 037a 0c", "5 outw 0378 00ff", "5 outb 037a 20",
                          "5 outb 037a 22", "5 delay 1", "1005 inb 0378 01",
                          "1008 note pulse too short $end", "1005 note finished"));
  // Everything still reached the backend, in order.
  EXPECT_EQ(io.log.size(), 8U);
  // Entry 4 is the word write, after the four byte writes. Waits and notes are not port accesses
  // and do not count among the eight.
  EXPECT_EQ(io.log[4], (RecordingIo::Access{'w', BASE, 0x00FF}));
  // 5 µs by hand and 1000 µs of delay: tracing itself adds no time.
  EXPECT_EQ(clock.now(), std::chrono::seconds{7} + std::chrono::microseconds{1005});
}

// Waits finer than a millisecond keep the delay line's unit, with a fraction; a whole
// number of milliseconds reads the same whichever wait asked for it, and a nap before a
// poll is a wait like the others.
TEST_F(Trace, FinerWaitsInFractionalMilliseconds) {
  auto board = traced();
  board->clock().delay_for(std::chrono::microseconds{5});
  board->clock().delay_for(std::chrono::microseconds{1200});
  board->clock().delay_for(std::chrono::nanoseconds{200});
  board->clock().delay_for(std::chrono::milliseconds{10});
  board->clock().delay(1);
  board->clock().nap_for(std::chrono::microseconds{290});
  // Stamps drop the fraction: after the 200 ns wait the clock stands at 1205.2 µs, and the next
  // line still says 1205.
  EXPECT_THAT(lines(out.str()),
              ElementsAre("0 delay 0.005", "5 delay 1.2", "1205 delay 0.0002", "1205 delay 10",
                          "11205 delay 1", "12205 delay 0.29"));
  EXPECT_EQ(clock.now(), std::chrono::seconds{7} + std::chrono::nanoseconds{12'495'200});
}

TEST(TraceFile, FormatFollowsTheNameAndUnwritableIsRefused) {
  EXPECT_EQ(trace_format_for("run.vcd"), TraceFormat::vcd);
  EXPECT_EQ(trace_format_for("run.vcd.txt"), TraceFormat::text);
  EXPECT_EQ(trace_format_for("vcd"), TraceFormat::text);
  RecordingIo io;
  VirtualClock clock;
  Board::NoteSink notes;
  EXPECT_THROW(TraceBoard(std::make_unique<FakeBoard>(io, clock, notes),
                          "/nonexistent-dir/trace.txt", make_text_trace),
               BoardError);
}

// The trace is made as any output of the suite: what is not a regular file is refused at
// once (a FIFO would hold the open), a link is replaced, never written through, and the
// file is in place while the run goes on.
TEST(TraceFile, FollowsTheOutputPolicy) {
  const test_support::TempDir dir;
  ::mkfifo((dir / "fifo").c_str(), 0600);
  dir.write("target", "kept");
  std::filesystem::create_symlink("target", dir / "link");
  RecordingIo io;
  VirtualClock clock;
  Board::NoteSink notes;
  const auto traced = [&](const std::string& path) {
    return TraceBoard(std::make_unique<FakeBoard>(io, clock, notes), path, make_text_trace);
  };
  for (const std::string& path : {(dir / "fifo").string(), std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    try {
      traced(path);
      ADD_FAILURE() << "not refused";
    } catch (const BoardError& refused) {
      EXPECT_NE(std::string(refused.what()).find(", not a regular file)"), std::string::npos)
          << refused.what();
    }
  }
  {
    TraceBoard board = traced((dir / "link").string());
    board.clock().delay(1);
    board.finish();
    EXPECT_TRUE(dir.read("link").starts_with("0 delay 1\n")) << dir.read("link");
  }
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "link"));
  EXPECT_EQ(dir.read("target"), "kept");
}

}  // namespace
}  // namespace velnor::platform
