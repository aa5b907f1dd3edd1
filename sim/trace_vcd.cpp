#include "sim/trace_vcd.h"

#include <array>
#include <ostream>
#include <string>

#include "sim/ppi.h"
#include "sim/wiring.h"

namespace velnor::sim {
namespace {

// The signals, in the order they are declared. Their VCD identifiers are '!' + index.
enum Signal : int {
  DATA, STROBE, AUTOFD, INIT, SELECT_IN, DIRECTION,          // port pins
  WR, RD, A1, A0, PORT_A, PORT_B, PORT_A_READ, PORT_C_READ,  // 8255
  XTAL1, PROG, P3_3, P3_4, P3_5, P3_7, RST_VPP,              // chip, from port B
  signal_count
};

struct SignalInfo {
  const char* scope;
  const char* name;
  int width;
};

constexpr auto signals = std::to_array<SignalInfo>({
    {"port", "D", 8},           {"port", "nStrobe", 1},  {"port", "nAutoFd", 1},
    {"port", "nInit", 1},       {"port", "nSelectIn", 1}, {"port", "dir_in", 1},
    {"ppi", "nWR", 1},          {"ppi", "nRD", 1},        {"ppi", "A1", 1},
    {"ppi", "A0", 1},           {"ppi", "PA", 8},         {"ppi", "PB", 8},
    {"ppi", "PA_read", 8},      {"ppi", "PC_read", 8},    {"chip", "XTAL1", 1},
    {"chip", "nPROG", 1},       {"chip", "P3_3", 1},      {"chip", "P3_4", 1},
    {"chip", "P3_5", 1},        {"chip", "P3_7", 1},      {"chip", "RST_VPP", 2},
});
static_assert(signals.size() == signal_count, "a row for each signal");

constexpr int value_unknown = -1;   // x
constexpr int value_floating = -2;  // z: the port's data lines are inputs and not yet read

constexpr std::uint16_t CONTROL_OFFSET = 2;

int bit(unsigned value, int n) { return static_cast<int>((value >> n) & 1U); }

int level(bool high) { return high ? 1 : 0; }

// RST_VPP's values: 0 low, 1 logic high, 2 the programming voltage.
int rst_value(RstLevel rst) {
  switch (rst) {
    case RstLevel::low: return 0;
    case RstLevel::high: return 1;
    case RstLevel::vpp: break;
  }
  return 2;
}

class VcdTrace final : public platform::TraceSink {
 public:
  explicit VcdTrace(std::ostream& out) : out_(out) {
    values_.fill(value_unknown);
    header();
  }

  void opened(std::uint16_t base) override { base_ = base; }

  void outb(std::chrono::nanoseconds t, std::uint16_t address, std::uint8_t value) override {
    const unsigned offset = static_cast<unsigned>(address - base_) & 0xFFFFU;
    if (offset == 0) {
      latch_ = value;
      if (!reverse_) set(DATA, value);
    } else if (offset == CONTROL_OFFSET) {
      control(value);
    }
    emit(t);
  }

  void outw(std::chrono::nanoseconds t, std::uint16_t address, std::uint16_t value) override {
    outb(t, address, static_cast<std::uint8_t>(value & 0xFF));
    outb(t, static_cast<std::uint16_t>(address + 1), static_cast<std::uint8_t>(value >> 8));
  }

  void inb(std::chrono::nanoseconds t, std::uint16_t address, std::uint8_t value) override {
    if (address == base_) {
      if (reverse_) set(DATA, value);
      if (values_[RD] == 0) {
        if (ppi_register() == Ppi::PORT_A) set(PORT_A_READ, value);
        if (ppi_register() == Ppi::PORT_C) set(PORT_C_READ, value);
      }
    }
    emit(t);
  }

  void delay(std::chrono::nanoseconds, std::chrono::nanoseconds) override {}

  void note(std::chrono::nanoseconds t, std::string_view text) override {
    stamp(t);
    // A '$' could end the comment early.
    std::string line = platform::one_line(text);
    for (char& c : line) {
      if (c == '$') c = '_';
    }
    out_ << "$comment note " << line << " $end\n";
  }

  void flush() override { out_.flush(); }

 private:
  void header() {
    out_ << "$version velnor trace $end\n"
         << "$comment RST_VPP: 0 low, 1 logic high, 2 programming voltage (12 V). "
            "PA and PB are the 8255's output latches, PA_read and PC_read the bytes read "
            "from ports A and C. $end\n"
         << "$timescale 1ns $end\n";
    const char* scope = nullptr;
    for (int s = 0; s < signal_count; ++s) {
      const SignalInfo& info = signals[static_cast<std::size_t>(s)];
      if (scope == nullptr || std::string(scope) != info.scope) {
        if (scope != nullptr) out_ << "$upscope $end\n";
        out_ << "$scope module " << info.scope << " $end\n";
        scope = info.scope;
      }
      out_ << "$var wire " << info.width << ' ' << id(s) << ' ' << info.name;
      if (info.width > 1) out_ << " [" << info.width - 1 << ":0]";
      out_ << " $end\n";
    }
    out_ << "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    for (int s = 0; s < signal_count; ++s) write_value(s, value_unknown);
    out_ << "$end\n";
  }

  // The 8255 register on A1 A0 as last written; none before the first control write.
  int ppi_register() const { return a1_ < 0 || a0_ < 0 ? -1 : a1_ * 2 + a0_; }

  // The control register's pins and the 8255's strobes and address (the board wires the
  // one onto the other), and what the 8255 latches on the rising edge of /WR.
  void control(std::uint8_t value) {
    const int old_wr = values_[WR];
    const ControlLines lines = control_lines(value);
    const int strobe = level(!lines.wr);
    const int autofd = level(!lines.rd);
    // The 8255 latches with the address and data it saw while /WR was low.
    if (old_wr == 0 && strobe == 1 && !reverse_) latched(latch_);
    const bool was_reverse = reverse_;
    reverse_ = lines.data_in;
    set(STROBE, strobe);
    set(AUTOFD, autofd);
    set(INIT, lines.a0);
    set(SELECT_IN, lines.a1);
    set(DIRECTION, level(reverse_));
    if (!reverse_) set(DATA, latch_);
    if (reverse_ && !was_reverse) set(DATA, value_floating);
    set(WR, strobe);
    set(RD, autofd);
    a1_ = lines.a1;
    a0_ = lines.a0;
    set(A1, a1_);
    set(A0, a0_);
  }

  void latched(std::uint8_t data) {
    const int reg = ppi_register();
    if (reg == Ppi::PORT_A) set(PORT_A, data);
    if (reg == Ppi::PORT_B) port_b(data);
    // A mode word clears every output latch (port A when it is an output, port B).
    if (reg == Ppi::CONTROL && is_mode_word(data)) {
      if (mode_port_a_output(data)) set(PORT_A, 0);
      if (mode_port_b_output(data)) port_b(0);
    }
  }

  void port_b(std::uint8_t word) {
    const ChipPins pins = pins_from_port_b(word);
    set(PORT_B, word);
    set(XTAL1, level(pins.xtal1));
    set(PROG, level(pins.prog));
    set(P3_3, bit(pins.p3, 0));
    set(P3_4, bit(pins.p3, 1));
    set(P3_5, bit(pins.p3, 2));
    set(P3_7, bit(pins.p3, 3));
    set(RST_VPP, rst_value(pins.rst));
  }

  static char id(int signal) { return static_cast<char>('!' + signal); }

  void set(int signal, int value) {
    auto& current = values_[static_cast<std::size_t>(signal)];
    if (current == value) return;
    current = value;
    pending_ += value_text(signal, value);
  }

  // One digit of a value: x unknown, z floating, otherwise its bit `b`.
  static char digit(int value, int b) {
    if (value == value_unknown) return 'x';
    if (value == value_floating) return 'z';
    return static_cast<char>('0' + bit(static_cast<unsigned>(value), b));
  }

  std::string value_text(int signal, int value) const {
    const int width = signals[static_cast<std::size_t>(signal)].width;
    std::string text;
    if (width == 1) {
      text += digit(value, 0);
    } else {
      text += 'b';
      for (int b = width - 1; b >= 0; --b) text += digit(value, b);
      text += ' ';
    }
    text += id(signal);
    text += '\n';
    return text;
  }

  void write_value(int signal, int value) { out_ << value_text(signal, value); }

  // Times only move forward, and two instants never share a stamp, so that a strobe
  // the clock did not see last is still a pulse.
  void stamp(std::chrono::nanoseconds t) {
    long long ns = t.count();
    if (ns <= last_) ns = last_ + 1;
    out_ << '#' << ns << '\n';
    last_ = ns;
  }

  void emit(std::chrono::nanoseconds t) {
    if (pending_.empty()) return;
    stamp(t);
    out_ << pending_;
    pending_.clear();
  }

  std::ostream& out_;
  std::uint16_t base_ = 0;
  std::array<int, signal_count> values_{};
  std::uint8_t latch_ = 0;
  bool reverse_ = false;
  int a1_ = value_unknown;
  int a0_ = value_unknown;
  long long last_ = 0;
  std::string pending_;
};

}  // namespace

std::unique_ptr<platform::TraceSink> make_vcd_trace(std::ostream& out) {
  return std::make_unique<VcdTrace>(out);
}

}  // namespace velnor::sim
