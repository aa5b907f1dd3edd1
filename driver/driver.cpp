#include "driver/driver.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

namespace velnor::driver {

using enum Port8255;

namespace {

// ECR mode field 001 (PS/2 byte mode, control bit 5 turns the data lines around) and
// nErrIntrEn set; no DMA, no service interrupt.
constexpr std::uint8_t ECR_BYTE_MODE = 0x30;

// Control register bits on top of a register's select value.
constexpr std::uint8_t WRITE_STROBE = 0x01;  // nStrobe: 8255 /WR low
constexpr std::uint8_t READ_SELECT = 0x20;   // data lines in
constexpr std::uint8_t READ_STROBE = 0x22;   // data lines in, nAutoFd: 8255 /RD low

// The word that opens every read: 0xFF to the data latch, 0x00 to the status register
// at base + 1, which is never read.
constexpr std::uint16_t READ_OPENING_WORD = 0x00FF;

constexpr std::uint8_t READY_BIT = 0x01;  // port C bit 0: RDY/BSY, 1 when ready

// Polls of one wait come no closer than this after the one before, spun: about as close
// as the whole read cycles of a poll came (four accesses and a read wait), so a chip
// that keeps its pace is polled as often as it was, now with one access a poll; and a
// wait on a clock that moves only when waited on (the virtual one) comes to its bound.
constexpr std::chrono::nanoseconds closest_polls = std::chrono::microseconds(3);

// A nap shorter than this is spun instead: the machine's timer wakes a sleep some 15 to
// 30 us after its time, and a nap aimed that much early comes back at once, so a shorter
// one would be polls back to back.
constexpr std::chrono::nanoseconds shortest_nap = std::chrono::microseconds(25);

// The 8255 address (A1 A0) of each register as the control register's select value.
std::uint8_t select_value(Port8255 port8255) {
  switch (port8255) {
    case port_a: return 0x08;   // A1 = 0 (nSelectIn written 1), A0 = 0
    case port_b: return 0x0C;   // A1 = 0, A0 = 1
    case port_c: return 0x00;   // A1 = 1, A0 = 0
    case control: return 0x04;  // A1 = 1, A0 = 1: the mode word register
  }
  throw std::invalid_argument("not an 8255 register");  // only a cast can make one
}

// Every control word holds /PROG high (bit 1) and XTAL1 low (bit 0), so the pulse words
// are plain offsets from it.
std::uint8_t pulse_word(std::uint8_t word) { return static_cast<std::uint8_t>(word - 2); }

std::uint8_t clock_word(std::uint8_t word) { return static_cast<std::uint8_t>(word + 1); }

// The one wording of the fault, which every front end says: the address in the
// suite's hexadecimal form, as the settings panel gives the port.
std::string not_ready_message(int address, int lock_bit) {
  char text[80];
  if (address >= 0)
    std::snprintf(text, sizeof text, "the chip did not become ready after address %.4XH",
                  static_cast<unsigned>(address));
  else if (lock_bit > 0)
    std::snprintf(text, sizeof text, "the chip did not become ready after lock bit %d", lock_bit);
  else
    std::snprintf(text, sizeof text, "the chip did not become ready after its last step");
  return text;
}

// A wait the clock's millisecond delay takes as it is.
bool whole_milliseconds(Wait wait) { return wait % std::chrono::milliseconds(1) == Wait::zero(); }

}  // namespace

Driver::Driver(platform::Clock& clock, const Timing& timing) : clock_(clock), timing_(timing) {}

// Whole milliseconds go to the clock's millisecond wait, so a profile of such waits asks
// the clock (and shows in a trace) exactly as it always has; nothing is asked for a wait
// of zero.
void Driver::pause(Wait wait) {
  if (wait <= Wait::zero()) return;
  if (whole_milliseconds(wait))
    clock_.delay(static_cast<unsigned>(
        std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()));
  else
    clock_.delay_for(wait);
}

// A wait of the fast profile is timed from `since`, the clock's time after the bus access
// that began what it times, not from where the wait stands: the accesses in between
// (on a real port each a system call or an ISA cycle, a microsecond or more) count
// towards it, and one they already cover needs no spin. Whole milliseconds are waited
// whole, as pause() does.
void Driver::pause_since(Wait since, Wait wait) {
  if (whole_milliseconds(wait)) {
    pause(wait);
    return;
  }
  clock_.delay_until(since + wait);
}

// Another port, or none: what its control register holds is not known.
void Driver::attach(platform::PortIo* io) {
  io_ = io;
  control_register_.reset();
}

void Driver::set_port(int base) {
  port_ = base;
  control_register_.reset();
}

// A base of 0 names no port, and one outside the 16-bit I/O space names none either:
// nothing may be driven at addresses computed from it.
void Driver::require_port() const {
  if (io_ == nullptr) throw NoPortError("no parallel port is open");
  if (port_ <= 0 || port_ > 0xFFFF) throw NoPortError("no parallel port base address");
}

std::uint16_t Driver::address(PcRegister reg) const {
  return static_cast<std::uint16_t>(port_ + static_cast<int>(reg));
}

void Driver::set_port_mode() {
  require_port();
  io_->outb(address(PcRegister::extended_control), ECR_BYTE_MODE);
}

// After a read the data lines are still inputs with /RD asserted: the data write only
// loads the latch, and the select write turns the lines out and releases /RD at once.
void Driver::sendport(Port8255 port8255, std::uint8_t data) { write_port(port8255, data, {}); }

// The 8255 latches the byte as /WR rises, with the last access: what the write ends is
// timed up to there.
void Driver::sendport_after(Port8255 port8255, std::uint8_t data, Wait since, Wait wait) {
  if (whole_milliseconds(wait)) {
    pause(wait);
    sendport(port8255, data);
    return;
  }
  write_port(port8255, data, since + wait);
}

// The lean bus: the fewest port accesses that carry the same 8255 writes and reads.
// What the port and the 8255 need of them:
//  - a latch of an 8255 port is three accesses: the byte into the data register, /WR
//    low, /WR high. The byte and the strobe are in different registers of the port, and
//    /WR's fall and rise are two writes of its control register; the byte has to stand on
//    the lines before /WR rises and stay after it (tDW, tWD), so it cannot change in the
//    write that raises /WR either;
//  - A1 A0 move in a control write of their own: the 8255 wants its address set up before
//    a strobe falls and held after /WR rises (tAW, tAR, tWA), and edges of one register
//    write leave the port's buffers with a skew either way, so no strobe edge may share
//    that write, nor one that turns the data lines around. The one exception is /RD's
//    rise: a read is over once the data register has been read, so the next select
//    releases /RD, as the specified write after a read does;
//  - that select is all a write needs before its strobe: to a register the lines already
//    select, with /WR and /RD high and the lines out, the byte and the strobe follow at
//    once;
//  - a read needs its select (the address, the lines in), /RD low and the data register's
//    read, and no opening word: from its select on the lines are inputs (byte mode, which
//    set_port_mode sets), so what the data latch holds never reaches them. A further read
//    of the register whose /RD is still low is the data register alone.
// So a byte costs three accesses a latch, one a change of register, and two a read after
// its select:
//  - verify, blank_check, read_data: 10. XTAL1 high on port B (4: the byte, the select
//    that leaves port A and releases /RD, /WR low, /WR high), XTAL1 low (3) and the read
//    of port A (3);
//  - write_data, a byte with its pulse: 21 and one a further poll. The byte on port A
//    (4), /PROG low on port B (4), /PROG high (3), the first poll of RDY/BSY on port C (3),
//    XTAL1 (4 and 3); an erased byte, XTAL1 alone: 6.
// Only a change of what the chip sees would save more: the next byte onto P1 before the
// XTAL1 pulse, which would spare one change of register, 20 a byte. Both buses keep the
// same 8255 accesses in the same order, so that the chip sees one sequence.
// Each access is some microseconds on a real port (a system call on ppdev), and at least
// two lie between one strobe's end and the next one's start: the 8255's recovery
// between strobes and its /WR width (under a microsecond) are met by the accesses alone.
// The simulated board holds the bus to these rules: a strobe edge in the write that
// moves A1 A0 or the lines' direction is one of its faults, as a byte latched with the
// lines undriven or driven from both sides is.
void Driver::write_port(Port8255 port8255, std::uint8_t data, std::optional<Wait> latch_at) {
  require_port();
  const std::uint8_t select = select_value(port8255);
  io_->outb(address(PcRegister::data), data);
  if (!lean() || control_register_ != select) write_control_register(select);
  write_control_register(static_cast<std::uint8_t>(select + WRITE_STROBE));
  if (latch_at) clock_.delay_until(*latch_at);
  write_control_register(select);
}

// Unknown while the write is under way: a port that fails it leaves the register as it
// may be.
void Driver::write_control_register(std::uint8_t value) {
  control_register_.reset();
  io_->outb(address(PcRegister::control), value);
  control_register_ = value;
}

std::uint8_t Driver::getport(Port8255 port8255) {
  return read_port(port8255, timing_.bus_read, Opening::word);
}

// /RD stays asserted afterwards; the next bus access's control write releases it. The
// data are valid a while after the address or mode last changed, which was before this
// read began: the wait is timed from its start. On the lean bus, a read of the register
// whose /RD is still low is the data register alone: the 8255 latches no input in mode
// 0, so its pins are on the lines.
std::uint8_t Driver::read_port(Port8255 port8255, Wait valid, Opening opening) {
  require_port();
  const auto select = static_cast<std::uint8_t>(select_value(port8255) + READ_SELECT);
  const auto strobe = static_cast<std::uint8_t>(select_value(port8255) + READ_STROBE);
  const Wait since = clock_.now();
  if (!lean() || opening == Opening::word)
    io_->outw(address(PcRegister::data), READ_OPENING_WORD);
  if (!lean() || control_register_ != strobe) {
    if (!lean() || control_register_ != select) write_control_register(select);
    write_control_register(strobe);
  }
  pause_since(since, valid);
  return io_->inb(address(PcRegister::data));
}

void Driver::set_control(std::uint8_t word) {
  require_port();
  current_control_ = word;
  sendport(port_b, word);
}

void Driver::increment() {
  require_port();
  sendport(port_b, clock_word(current_control_));
  sendport_after(port_b, current_control_, clock_.now(), timing_.clock_high);
}

// The rising edge of RST from low to logic high sets the address counter to 0.
void Driver::reset_chip() {
  require_port();
  set_control(CTRL_RESET);
  pause(timing_.reset);
  set_control(CTRL_READ_SIGNATURE);
}

// A chip just powered up may be another than the last: its pace is learnt afresh.
void Driver::init_programmer() {
  require_port();
  pace_ = ReadyPace{};
  sendport(control, PPI_MODE_READ);
  set_control(CTRL_RESET);
  pause(timing_.reset);
  set_control(CTRL_READ_SIGNATURE);
}

void Driver::release_chip() {
  require_port();
  sendport(port_b, CTRL_RELEASE);
}

// Any mode word clears the 8255's output latches, port B included: the resting word
// has to be written again after it, or RST/VPP sits at the programming voltage with
// /PROG low until the next operation.
void Driver::leave_at_rest() {
  set_control(CTRL_READ_SIGNATURE);
  sendport(control, PPI_MODE_READ);
  sendport(port_b, current_control_);
}

void Driver::wait_ready() { wait_ready_for(-1, 0, clock_.now()); }

// A chip that never raises RDY/BSY (an empty socket, a dead chip) must not hold the
// program forever, nor be sent further programming pulses.
void Driver::wait_ready_for(int at_address, int at_lock_bit, Wait cycle_start) {
  require_port();
  if (timing_.ready.paced ? poll_at_chip_pace(cycle_start) : poll_at_fixed_pace(cycle_start))
    return;
  leave_at_rest();
  throw NotReadyError(not_ready_message(at_address, at_lock_bit), at_address, at_lock_bit);
}

bool Driver::poll_at_fixed_pace(Wait start) {
  const ReadyPoll& ready = timing_.ready;
  for (int poll = 1;; ++poll) {
    if (poll_ready()) return true;
    const bool spent = ready.polls > 0 ? poll >= ready.polls
                                       : clock_.now() - start >= ready.bound;
    if (spent) return false;
  }
}

// Sleeping through most of the cycle keeps the polls, each a read and on a real port a
// system call per access, to the few around its end. The sleeps are naps: a poll
// follows each, so they need not end to the microsecond, and need not spend the CPU on
// it.
//
// The cycle is timed from before the bus write that starts it: a pause of the program
// there (another process, the kernel) makes that cycle look longer, never shorter, and
// the pace goes by the shortest.
bool Driver::poll_at_chip_pace(Wait start) {
  const Wait bound = timing_.ready.bound;
  if (const Wait nap = start + pace_.first_nap() - clock_.now(); nap > Wait::zero())
    clock_.nap_for(nap);
  std::optional<Wait> last_busy;
  for (;;) {
    const bool high = last_busy ? ready_line_again() : poll_ready();
    const Wait polled = clock_.now();
    const Wait waited = polled - start;
    if (high) {
      pace_.ready_after(last_busy, waited);
      return true;
    }
    if (waited >= bound) return false;
    last_busy = waited;
    const Wait gap = std::min(pace_.gap(waited), bound - waited);
    if (gap >= shortest_nap)
      clock_.nap_for(gap);
    else
      clock_.delay_until(polled + std::max(gap, closest_polls));
  }
}

Signature Driver::read_signature() {
  require_port();
  Signature signature;
  reset_chip();
  sendport(port_b, CTRL_READ_SIGNATURE);
  signature.byte0 = getport(port_a);
  increment();
  pause(timing_.signature_settle);
  signature.byte1 = getport(port_a);
  return signature;
}

// No ready wait: the 100 ms pulse alone times the erase.
void Driver::chip_erase() {
  require_port();
  reset_chip();
  set_control(CTRL_CHIP_ERASE);
  sendport(port_b, pulse_word(current_control_));
  pause(timing_.erase_pulse);
  set_control(CTRL_READ_SIGNATURE);
}

// No reset first: the rise of RST from low to the programming voltage starts the
// address counter at 0. Erased locations already read 0xFF, so they get no pulse, but
// the counter is still clocked past them.
void Driver::write_data(std::span<const std::uint8_t> bytes, const ProgressHook& progress) {
  require_port();
  sendport(control, PPI_MODE_WRITE);
  sendport(port_a, 0xFF);
  sendport(port_b, CTRL_WRITE_SETUP);
  pause(timing_.vpp_settle);
  set_control(CTRL_WRITE_CODE);
  pause(timing_.vpp_settle);
  const int count_end = static_cast<int>(bytes.size());
  for (int count = 0; count < count_end; ++count) {
    const std::uint8_t info = bytes[static_cast<std::size_t>(count)];
    if (info != 0xFF) {
      sendport(port_a, info);
      sendport(port_b, pulse_word(current_control_));
      const Wait pulse_start = clock_.now();
      sendport_after(port_b, current_control_, pulse_start, timing_.program_pulse);
      wait_ready_for(count, 0, pulse_start);
    }
    if (progress) progress(count);
    increment();
  }
  leave_at_rest();
}

template <typename Compare>
int Driver::read_loop(std::size_t size, const ProgressHook& progress, Compare compare) {
  reset_chip();
  set_control(CTRL_READ_CODE);
  int differing = 0;
  const int count_end = static_cast<int>(size);
  for (int count = 0; count < count_end; ++count) {
    if (!compare(count, read_port(port_a, timing_.bus_read, Opening::none))) ++differing;
    increment();
    if (progress) progress(count);
  }
  return differing;
}

int Driver::verify(std::span<const std::uint8_t> expected, const ProgressHook& progress) {
  require_port();
  return read_loop(expected.size(), progress, [expected](int count, std::uint8_t byte) {
    return byte == expected[static_cast<std::size_t>(count)];
  });
}

int Driver::blank_check(std::size_t size, const ProgressHook& progress) {
  require_port();
  return read_loop(size, progress, [](int, std::uint8_t byte) { return byte == 0xFF; });
}

std::vector<std::uint8_t> Driver::read_data(std::size_t size, const ProgressHook& progress) {
  require_port();
  std::vector<std::uint8_t> bytes(size, 0xFF);
  read_loop(size, progress, [&bytes](int count, std::uint8_t byte) {
    bytes[static_cast<std::size_t>(count)] = byte;
    return true;
  });
  return bytes;
}

// The lock-bit pulse is only as long as two bus writes take; the chip latches it.
void Driver::program_lock_bit(int bit) {
  if (bit != 1 && bit != 2)
    throw std::invalid_argument("lock bit " + std::to_string(bit) + " does not exist");
  require_port();
  reset_chip();
  set_control(bit == 1 ? CTRL_LOCK_BIT1 : CTRL_LOCK_BIT2);
  pause(timing_.vpp_settle);
  sendport(port_b, pulse_word(current_control_));
  const Wait cycle_start = clock_.now();
  sendport(port_b, current_control_);
  wait_ready_for(-1, bit, cycle_start);
}

bool Driver::ready_line() {
  require_port();
  return (read_port(port_c, timing_.ready_read, Opening::word) & READY_BIT) != 0;
}

bool Driver::poll_ready() {
  require_port();
  return (read_port(port_c, timing_.ready_read, Opening::none) & READY_BIT) != 0;
}

// The 8255 latches no input in mode 0: while /RD stays low from the last read of port C
// its pins drive the data lines, and the PC's data register in input mode reads the
// lines as they are. So each further poll of one wait is a single read, where a whole
// read cycle is four accesses (on ppdev four system calls).
bool Driver::ready_line_again() {
  require_port();
  return (io_->inb(address(PcRegister::data)) & READY_BIT) != 0;
}

// RST low with the write pins, as write_data opens, so that port A drives P1 while the
// chip neither drives it nor sees the programming voltage.
std::vector<std::uint8_t> Driver::read_back_port_a(std::span<const std::uint8_t> patterns) {
  require_port();
  sendport(control, PPI_MODE_WRITE);
  sendport(port_b, CTRL_WRITE_SETUP);
  std::vector<std::uint8_t> reads;
  for (const std::uint8_t pattern : patterns) {
    sendport(port_a, pattern);
    reads.push_back(getport(port_a));
  }
  leave_at_rest();
  return reads;
}

}  // namespace velnor::driver
