#include "platform/trace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "platform/error.h"

namespace velnor::platform {
namespace {

using ::testing::ElementsAre;

constexpr std::uint16_t kBase = 0x378;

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
  FakeBoard(RecordingIo& io, VirtualClock& clock, NoteSink& notes)
      : io_(io), clock_(clock), notes_(notes) {}
  PortTable port_table() override { return PortTable{{kBase, 0}}; }
  PortIo& open(Lpt) override { return io_; }
  Clock& clock() override { return clock_; }
  std::string name() const override { return "fake"; }
  void finish() override {
    if (notes_) notes_(clock_.now(), "finished");
  }
  void set_note_sink(NoteSink sink) override { notes_ = std::move(sink); }

 private:
  RecordingIo& io_;
  VirtualClock& clock_;
  NoteSink& notes_;
};

class Trace : public ::testing::Test {
 protected:
  std::unique_ptr<TraceBoard> traced(TraceFormat format) {
    clock.advance(std::chrono::seconds{7});  // the trace counts from its own start
    return std::make_unique<TraceBoard>(std::make_unique<FakeBoard>(io, clock, notes), out,
                                        format);
  }
  // sendport('b', 0x42), then getport('c') reading RDY/BSY high.
  void bus_cycle(Board& board) {
    PortIo& port = board.open(Lpt::lpt1);
    port.outb(kBase, 0x42);
    port.outb(kBase + 2, 0x0C);
    port.outb(kBase + 2, 0x0D);
    port.outb(kBase + 2, 0x0C);
    clock.advance(std::chrono::microseconds{5});
    port.outw(kBase, 0x00FF);
    port.outb(kBase + 2, 0x20);
    port.outb(kBase + 2, 0x22);
    board.clock().delay(1);
    io.read_value = 0x01;
    EXPECT_EQ(port.inb(kBase), 0x01);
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
  auto board = traced(TraceFormat::text);
  bus_cycle(*board);
  board->finish();
  EXPECT_THAT(lines(out.str()),
              ElementsAre("0 outb 0378 42", "0 outb 037a 0c", "0 outb 037a 0d",
                          "0 outb 037a 0c", "5 outw 0378 00ff", "5 outb 037a 20",
                          "5 outb 037a 22", "5 delay 1", "1005 inb 0378 01",
                          "1008 note pulse too short $end", "1005 note finished"));
  // Everything still reached the backend, in order.
  EXPECT_EQ(io.log.size(), 8U);
  EXPECT_EQ(io.log[4], (RecordingIo::Access{'w', kBase, 0x00FF}));
  EXPECT_EQ(clock.now(), std::chrono::seconds{7} + std::chrono::microseconds{1005});
}

// Waits finer than a millisecond keep the delay line's unit, with a fraction; a whole
// number of milliseconds reads the same whichever wait asked for it.
TEST_F(Trace, FinerWaitsInFractionalMilliseconds) {
  auto board = traced(TraceFormat::text);
  board->clock().delay_for(std::chrono::microseconds{5});
  board->clock().delay_for(std::chrono::microseconds{1200});
  board->clock().delay_for(std::chrono::nanoseconds{200});
  board->clock().delay_for(std::chrono::milliseconds{10});
  board->clock().delay(1);
  EXPECT_THAT(lines(out.str()), ElementsAre("0 delay 0.005", "5 delay 1.2", "1205 delay 0.0002",
                                            "1205 delay 10", "11205 delay 1"));
  EXPECT_EQ(clock.now(), std::chrono::seconds{7} + std::chrono::nanoseconds{12'205'200});
}

// Just enough of VCD to check what a viewer relies on.
struct Vcd {
  std::map<std::string, std::string> names;  // id -> name
  std::map<std::string, std::string> last;   // name -> last value
  std::vector<long long> times;
  std::vector<std::string> errors;
  bool timescale = false;
};

Vcd parse_vcd(const std::string& text) {
  Vcd vcd;
  std::istringstream in(text);
  std::string word;
  bool definitions = true;
  while (in >> word) {
    if (word == "$comment" || word == "$version" || word == "$scope" || word == "$upscope" ||
        word == "$date") {
      while (in >> word && word != "$end") {
      }
    } else if (word == "$timescale") {
      in >> word;
      vcd.timescale = word == "1ns";
      in >> word;
    } else if (word == "$var") {
      std::string type, width, id, name, rest;
      in >> type >> width >> id >> name;
      while (in >> rest && rest != "$end") {
      }
      if (vcd.names.count(id) != 0) vcd.errors.push_back("duplicate id " + id);
      vcd.names[id] = name;
    } else if (word == "$enddefinitions") {
      in >> word;
      definitions = false;
    } else if (word == "$dumpvars" || word == "$end") {
    } else if (definitions) {
      vcd.errors.push_back("stray " + word);
    } else if (word[0] == '#') {
      const long long t = std::stoll(word.substr(1));
      if (!vcd.times.empty() && t <= vcd.times.back()) vcd.errors.push_back("time " + word);
      vcd.times.push_back(t);
    } else {
      std::string value = word, id;
      if (word[0] == 'b') {
        value = word.substr(1);
        in >> id;
      } else {
        value = word.substr(0, 1);
        id = word.substr(1);
      }
      if (vcd.names.count(id) == 0) vcd.errors.push_back("unknown id " + id);
      vcd.last[vcd.names[id]] = value;
    }
  }
  return vcd;
}

TEST_F(Trace, VcdShowsPinsAndDecodedBoardSignals) {
  auto board = traced(TraceFormat::vcd);
  bus_cycle(*board);
  board->finish();
  const Vcd vcd = parse_vcd(out.str());
  EXPECT_THAT(vcd.errors, ElementsAre());
  EXPECT_TRUE(vcd.timescale);
  EXPECT_EQ(vcd.names.size(), 21U);
  ASSERT_GE(vcd.times.size(), 6U);
  // The write strobe is a pulse even though the virtual clock did not move.
  EXPECT_EQ(vcd.last.at("PB"), "01000010");
  EXPECT_EQ(vcd.last.at("RST_VPP"), "01");  // logic high
  EXPECT_EQ(vcd.last.at("nPROG"), "1");
  EXPECT_EQ(vcd.last.at("XTAL1"), "0");
  EXPECT_EQ(vcd.last.at("PC_read"), "00000001");
  EXPECT_EQ(vcd.last.at("D"), "00000001");  // the lines are inputs, showing the 8255
  EXPECT_EQ(vcd.last.at("dir_in"), "1");
  // Control 0x22: nStrobe and nSelectIn pins high (inverted), nAutoFd low, nInit low.
  EXPECT_EQ(vcd.last.at("nStrobe"), "1");
  EXPECT_EQ(vcd.last.at("nAutoFd"), "0");
  EXPECT_EQ(vcd.last.at("nInit"), "0");
  EXPECT_EQ(vcd.last.at("nSelectIn"), "1");
  EXPECT_EQ(vcd.last.at("A1"), "1");
  EXPECT_EQ(vcd.last.at("A0"), "0");
  EXPECT_EQ(vcd.last.at("nRD"), "0");
  // The delay shows as time: the read comes 1 ms after the read strobe.
  EXPECT_GE(vcd.times.back(), 1'005'000);
  EXPECT_NE(out.str().find("$comment note pulse too short _end $end"), std::string::npos);
}

TEST_F(Trace, VcdModeWordClearsTheOutputLatches) {
  auto board = traced(TraceFormat::vcd);
  PortIo& port = board->open(Lpt::lpt1);
  auto send = [&](std::uint8_t select, std::uint8_t data) {
    port.outb(kBase, data);
    port.outb(kBase + 2, select);
    port.outb(kBase + 2, static_cast<std::uint8_t>(select + 1));
    port.outb(kBase + 2, select);
  };
  send(0x0C, 0x42);  // port B
  send(0x04, 0x99);  // mode word
  board->finish();
  const Vcd vcd = parse_vcd(out.str());
  EXPECT_THAT(vcd.errors, ElementsAre());
  EXPECT_EQ(vcd.last.at("PB"), "00000000");
  EXPECT_EQ(vcd.last.at("RST_VPP"), "10");  // the programming voltage
}

TEST(TraceFile, FormatFollowsTheNameAndAnUnwritableFileIsRefused) {
  EXPECT_EQ(trace_format_for("run.vcd"), TraceFormat::vcd);
  EXPECT_EQ(trace_format_for("run.vcd.txt"), TraceFormat::text);
  EXPECT_EQ(trace_format_for("vcd"), TraceFormat::text);
  RecordingIo io;
  VirtualClock clock;
  Board::NoteSink notes;
  EXPECT_THROW(TraceBoard(std::make_unique<FakeBoard>(io, clock, notes),
                          "/nonexistent-dir/trace.txt"),
               BoardError);
}

}  // namespace
}  // namespace velnor::platform
