#pragma once
// A port and a clock that write one shared log, so a test sees every bus access and
// wait in the order the driver made them, and a decoder that turns the log back into
// 8255 register accesses.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/port_io.h"

namespace velnor::driver::testing {

inline constexpr std::uint16_t BASE = 0x378;
inline constexpr std::uint16_t CONTROL = BASE + 2;
inline constexpr std::uint16_t ECR = 0x77A;

struct Event {
  enum Kind { outb, outw, inb, delay, delay_for, nap } kind;
  std::uint16_t address;  // 0 for a wait
  unsigned value;         // milliseconds for a delay, nanoseconds for a delay_for or nap
  bool operator==(const Event&) const = default;
};

std::string to_string(const Event& event);

struct Log {
  std::vector<Event> events;
};

// Answers each read of the data register from the 8255 register that the control
// register last selected: 'a' or 'c' (or '?' for a read without a read strobe).
class RecordingPort final : public platform::PortIo {
 public:
  explicit RecordingPort(Log& log) : log_(log) {}

  // By default the chip is always ready and reads 0xFF.
  std::function<std::uint8_t(char register8255)> chip = [](char r) -> std::uint8_t {
    return r == 'c' ? 0x01 : 0xFF;
  };

  void outb(std::uint16_t address, std::uint8_t value) override {
    log_.events.push_back({Event::outb, address, value});
    if (address == CONTROL) control_ = value;
  }
  void outw(std::uint16_t address, std::uint16_t value) override {
    log_.events.push_back({Event::outw, address, value});
  }
  std::uint8_t inb(std::uint16_t address) override;

 private:
  Log& log_;
  std::uint8_t control_ = 0;
};

class RecordingClock final : public platform::Clock {
 public:
  explicit RecordingClock(Log& log) : log_(log) {}
  void delay(unsigned milliseconds) override {
    log_.events.push_back({Event::delay, 0, milliseconds});
    time_.delay(milliseconds);
  }
  void delay_for(std::chrono::nanoseconds duration) override {
    log_.events.push_back({Event::delay_for, 0, static_cast<unsigned>(duration.count())});
    time_.delay_for(duration);
  }
  void nap_for(std::chrono::nanoseconds duration) override {
    log_.events.push_back({Event::nap, 0, static_cast<unsigned>(duration.count())});
    time_.delay_for(duration);
  }
  std::chrono::nanoseconds now() override { return time_.now(); }

 private:
  Log& log_;
  platform::VirtualClock time_;
};

// "b 42" for a well-formed bus write to port B (after "wait 2us" when it waited before
// its latch), "read c" for a well-formed read of port C whose wait is `read_wait`
// ("read c now" for one without a wait), "read again" for a read of the data register
// alone after a wait or a read, "wait 10" for a millisecond wait outside a read and
// "wait 5us" or "wait 200ns" for a finer one, "nap 290us" for a nap, "ecr 30" for the
// ECR write; anything that is not one of the exact bus sequences comes out raw
// ("outb 037A 0D"), so it shows in a failed comparison.
std::vector<std::string> decode(const std::vector<Event>& events,
                                std::chrono::nanoseconds read_wait = std::chrono::milliseconds(1));

// The events without their waits: what the port saw, in order.
std::vector<Event> port_accesses(const std::vector<Event>& events);

// What the 8255 saw, however the port's accesses carried it: "b 42" for a byte latched
// into port B as /WR rose, "read c" for a read of the data register while /RD is low on
// port C ("read ?" with /RD high), and the waits, naps and ECR writes as decode() gives
// them. Any bus that carries the same 8255 accesses gives the same list.
std::vector<std::string> chip_view(const std::vector<Event>& events, bool with_waits = true);

// Each port access on its own: "data 42", "word 00ff", "control 0c", "read", and the
// waits as decode() gives them: for a bus whose accesses a test counts one by one.
std::vector<std::string> raw_accesses(const std::vector<Event>& events);

}  // namespace velnor::driver::testing
