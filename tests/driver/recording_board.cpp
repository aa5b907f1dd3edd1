/*
 * Answers the driver's data reads from the test's chip function and turns the recorded events into
 * short strings that tests compare. The events can be read at three levels: decode() accepts only
 * complete bus sequences, chip_view() replays the port lines to find what the 8255 latched or gave
 * out, and raw_accesses() names each event alone. The three work on a finished list and change
 * nothing. The port's one piece of state is the last control value, set by outb() and used by
 * inb(), so a read is answered according to the select written before it.
 */
#include "tests/driver/recording_board.h"

#include <cstdio>
#include <cstddef>
#include <optional>
#include <string>

namespace velnor::driver::testing {

namespace {

// The control register's write select value of each 8255 register.
char register_of(unsigned select) {
  // The match is exact, and '\0' tells callers that the value is not a plain select: 0x0D, with
  // the write strobe on, gives '\0'. For a read select, decode() takes off 0x20 first, so 0x28
  // becomes 0x08, port A.
  switch (select) {
    case 0x08: return 'a';
    case 0x0C: return 'b';
    case 0x00: return 'c';
    case 0x04: return 'o';
    default: return '\0';
  }
}

std::string hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02x", value);
  return text;
}

bool is_outb(const Event& e, std::uint16_t address) {
  return e.kind == Event::outb && e.address == address;
}

}  // namespace

std::string to_string(const Event& e) {
  // Indexed by Event::Kind, so the order must stay that of the enum.
  static const char* const kinds[] = {"outb", "outw", "inb", "delay", "delay_for", "nap"};
  char text[40];
  if (e.kind == Event::delay)
    std::snprintf(text, sizeof text, "delay %u", e.value);
  else if (e.kind == Event::delay_for || e.kind == Event::nap)
    std::snprintf(text, sizeof text, "%s %uns", kinds[e.kind], e.value);
  else
    std::snprintf(text, sizeof text, "%s %04X %02X", kinds[e.kind], e.address, e.value);
  return text;
}

std::uint8_t RecordingPort::inb(std::uint16_t address) {
  // Only a read select with its strobe on counts: 0x28 + 2 is port A and 0x20 + 2 is port C. Any
  // other control value still asks the chip function, with '?'.
  char selected = '?';
  if (control_ == 0x2A) selected = 'a';
  if (control_ == 0x22) selected = 'c';
  // Called once for each read, even when the control value has not changed, so a chip function may
  // count its calls to follow addresses or polls.
  const std::uint8_t value = chip(selected);
  log_.events.push_back({Event::inb, address, value});
  return value;
}

namespace {

// A clock wait as the driver asks for it: whole milliseconds through delay(), anything
// finer through delay_for().
Event wait_event(std::chrono::nanoseconds wait) {
  // 1 ms becomes a delay of 1 and 2 us a delay_for of 2000. Kind and unit must agree with what the
  // recording clock logs, because decode() compares complete events.
  if (wait % std::chrono::milliseconds(1) == std::chrono::nanoseconds::zero())
    return {Event::delay, 0, static_cast<unsigned>(wait.count() / 1'000'000)};
  return {Event::delay_for, 0, static_cast<unsigned>(wait.count())};
}

// Only whole microseconds are shortened: 2000 gives "2us", but 1500 stays "1500ns".
std::string fine_wait(unsigned ns) {
  return ns % 1000 == 0 ? std::to_string(ns / 1000) + "us" : std::to_string(ns) + "ns";
}

}  // namespace

std::vector<Event> port_accesses(const std::vector<Event>& events) {
  std::vector<Event> accesses;
  for (const Event& e : events)
    if (e.kind == Event::outb || e.kind == Event::outw || e.kind == Event::inb)
      accesses.push_back(e);
  return accesses;
}

// At each position the longest forms are tried first: a complete write, then a complete read, then
// a single event. A wait inside a sequence is consumed with it, so a "wait" in the result stands
// outside a read.
std::vector<std::string> decode(const std::vector<Event>& ev, std::chrono::nanoseconds read_wait) {
  // A read that waited for another time does not match, and its accesses come out raw.
  const Event read_delay = wait_event(read_wait);
  std::vector<std::string> ops;
  std::size_t i = 0;
  // Gives null past the end, so a log that stops in the middle of a sequence is never read beyond
  // its last event.
  auto at = [&](std::size_t k) -> const Event* { return i + k < ev.size() ? &ev[i + k] : nullptr; };
  while (i < ev.size()) {
    const Event* e0 = at(0);
    const Event *e1 = at(1), *e2 = at(2), *e3 = at(3), *e4 = at(4);
    // A write may wait with /WR low for its latch: the wait shows before the write.
    const bool latch_waits = e3 && e4 && e3->kind == Event::delay_for;
    const Event* latch = latch_waits ? e4 : e3;
    // A read whose wait is none shows as "read c now".
    const bool read_waits = e3 && *e3 == read_delay;
    const Event* read = read_waits ? e4 : e3;
    // Data 42 followed by control 0c, 0d, 0c is "b 42": select, strobe on, strobe off. With a
    // latch wait, the last 0c is the fifth event instead of the fourth.
    if (is_outb(*e0, BASE) && e1 && e2 && latch && is_outb(*e1, CONTROL) &&
        is_outb(*e2, CONTROL) && is_outb(*latch, CONTROL) && register_of(e1->value) != '\0' &&
        e2->value == e1->value + 1 && latch->value == e1->value) {
      if (latch_waits) ops.push_back("wait " + fine_wait(e3->value));
      ops.push_back(std::string(1, register_of(e1->value)) + " " + hex2(e0->value));
      i += latch_waits ? 5 : 4;
    } else if (e0->kind == Event::outw && e0->address == BASE && e0->value == 0x00FF && e1 &&
               e2 && read && is_outb(*e1, CONTROL) && e1->value >= 0x20 &&
               register_of(e1->value - 0x20) != '\0' && is_outb(*e2, CONTROL) &&
               e2->value == e1->value + 2 && read->kind == Event::inb && read->address == BASE) {
      // The condition checks for at least 0x20 before subtracting, since a smaller unsigned value
      // would wrap around.
      ops.push_back(std::string("read ") + register_of(e1->value - 0x20) + (read_waits ? "" : " now"));
      i += read_waits ? 5 : 4;
    } else if (e0->kind == Event::inb && e0->address == BASE && i > 0 &&
               (ev[i - 1].kind == Event::inb || ev[i - 1].kind == Event::delay_for ||
                ev[i - 1].kind == Event::nap)) {
      // The data register read again, /RD still low from the read before.
      ops.push_back("read again");
      ++i;
    } else if (e0->kind == Event::delay) {
      ops.push_back("wait " + std::to_string(e0->value));
      ++i;
    } else if (e0->kind == Event::delay_for) {
      ops.push_back("wait " + fine_wait(e0->value));
      ++i;
    } else if (e0->kind == Event::nap) {
      ops.push_back("nap " + fine_wait(e0->value));
      ++i;
    } else if (is_outb(*e0, ECR)) {
      ops.push_back("ecr " + hex2(e0->value));
      ++i;
    } else {
      // One event is given out and matching starts again at the next, so a broken sequence does
      // not hide a good one behind it.
      ops.push_back(to_string(*e0));
      ++i;
    }
  }
  return ops;
}

namespace {

// The wait events as decode() names them, or nothing for a port access.
std::optional<std::string> wait_text(const Event& e) {
  if (e.kind == Event::delay) return "wait " + std::to_string(e.value);
  if (e.kind == Event::delay_for) return "wait " + fine_wait(e.value);
  if (e.kind == Event::nap) return "nap " + fine_wait(e.value);
  return std::nullopt;
}

// The 8255 register that a control register value puts on A1 A0 (nSelectIn inverted,
// nInit as written).
char register_on(unsigned control) {
  // Bit 3 clear adds 2 and bit 2 set adds 1: 0x08 gives index 0, 0x0C 1, 0x00 2 and 0x04 3. Strobe
  // bits are ignored, so 0x0D is port B as well.
  return "abco"[((control & 0x08) != 0 ? 0 : 2) + ((control & 0x04) != 0 ? 1 : 0)];
}

}  // namespace

std::vector<std::string> chip_view(const std::vector<Event>& events, bool with_waits) {
  std::vector<std::string> ops;
  // The line levels as last written, taken as 0 before the first event. They carry over between
  // events, which is how a write without a new select still finds its register.
  unsigned data = 0, control = 0;
  for (const Event& e : events) {
    if (const std::optional<std::string> wait = wait_text(e)) {
      if (with_waits) ops.push_back(*wait);
    } else if (e.kind == Event::outb && e.address == ECR) {
      ops.push_back("ecr " + hex2(e.value));
    } else if (e.kind == Event::outb && e.address == BASE) {
      data = e.value;
    } else if (e.kind == Event::outw && e.address == BASE) {
      data = e.value & 0xFF;
    } else if (e.kind == Event::outb && e.address == CONTROL) {
      // The write counts when bit 0 falls, with the data on the lines at that moment. The register
      // comes from the value before the change, so `control` is updated afterwards. Data 43 with
      // control 0d, 0c gives "b 43" if 0c was selected earlier.
      if ((control & 0x01) != 0 && (e.value & 0x01) == 0)
        ops.push_back(std::string(1, register_on(control)) + " " + hex2(data));
      control = e.value;
    } else if (e.kind == Event::inb && e.address == BASE) {
      // Bit 1 is the read strobe, so a data read while it is clear has no register to name.
      ops.push_back(std::string("read ") + ((control & 0x02) != 0 ? register_on(control) : '?'));
    } else {
      ops.push_back(to_string(e));
    }
  }
  return ops;
}

// One string for each event, with nothing merged or dropped, so the length of the list is the
// number of accesses and waits. A write to the ECR has no short name here and comes out as
// to_string() gives it.
std::vector<std::string> raw_accesses(const std::vector<Event>& events) {
  std::vector<std::string> ops;
  for (const Event& e : events) {
    if (const std::optional<std::string> wait = wait_text(e))
      ops.push_back(*wait);
    else if (e.kind == Event::outb && e.address == BASE)
      ops.push_back("data " + hex2(e.value));
    else if (e.kind == Event::outw && e.address == BASE)
      ops.push_back("word " + hex2(e.value >> 8) + hex2(e.value & 0xFF));
    else if (e.kind == Event::outb && e.address == CONTROL)
      ops.push_back("control " + hex2(e.value));
    else if (e.kind == Event::inb && e.address == BASE)
      ops.push_back("read");
    else
      ops.push_back(to_string(e));
  }
  return ops;
}

}  // namespace velnor::driver::testing
