// The waveform trace: the port's pins and the board's signals decoded from the port
// accesses, as a viewer reads them.
#include "sim/trace_vcd.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace velnor::sim::testing {
namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;

constexpr std::uint16_t BASE = 0x378;
constexpr std::uint16_t CONTROL = BASE + 2;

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

class Waveform : public ::testing::Test {
 protected:
  void SetUp() override { sink->opened(BASE); }
  // A bus write to the 8255 register of `select` as the driver makes it, at `t`.
  void send(nanoseconds t, std::uint8_t select, std::uint8_t data) {
    sink->outb(t, BASE, data);
    sink->outb(t, CONTROL, select);
    sink->outb(t, CONTROL, static_cast<std::uint8_t>(select + 1));
    sink->outb(t, CONTROL, select);
  }
  Vcd finished() {
    sink->flush();
    return parse_vcd(out.str());
  }
  std::ostringstream out;
  std::unique_ptr<platform::TraceSink> sink = make_vcd_trace(out);
};

TEST_F(Waveform, ShowsPinsAndDecodedBoardSignals) {
  // sendport('b', 0x42), then getport('c') reading RDY/BSY high.
  send(nanoseconds{0}, 0x0C, 0x42);
  sink->outw(microseconds{5}, BASE, 0x00FF);
  sink->outb(microseconds{5}, CONTROL, 0x20);
  sink->outb(microseconds{5}, CONTROL, 0x22);
  sink->delay(microseconds{5}, std::chrono::milliseconds{1});
  sink->inb(microseconds{1005}, BASE, 0x01);
  sink->note(microseconds{1008}, "pulse too short\n$end");
  const Vcd vcd = finished();
  EXPECT_EQ(vcd.errors, std::vector<std::string>{});
  EXPECT_TRUE(vcd.timescale);
  EXPECT_EQ(vcd.names.size(), 21U);
  ASSERT_GE(vcd.times.size(), 6U);
  // The write strobe is a pulse even though the clock did not move.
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
  // The wait shows as time: the read comes 1 ms after the read strobe.
  EXPECT_GE(vcd.times.back(), 1'005'000);
  EXPECT_NE(out.str().find("$comment note pulse too short _end $end"), std::string::npos);
}

TEST_F(Waveform, ModeWordClearsTheOutputLatches) {
  send(nanoseconds{0}, 0x0C, 0x42);  // port B
  send(nanoseconds{0}, 0x04, 0x99);  // mode word
  const Vcd vcd = finished();
  EXPECT_EQ(vcd.errors, std::vector<std::string>{});
  EXPECT_EQ(vcd.last.at("PB"), "00000000");
  EXPECT_EQ(vcd.last.at("RST_VPP"), "10");  // the programming voltage
}

}  // namespace
}  // namespace velnor::sim::testing
