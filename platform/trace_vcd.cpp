#include "platform/trace_vcd.h"

#include <array>
#include <ostream>
#include <string>

namespace velnor::platform {
namespace {

// The signals, in the order they are declared. Their VCD identifiers are '!' + index.
enum Signal : int {
  kData, kStrobe, kAutoFd, kInit, kSelectIn, kDirection,      // port pins
  kWr, kRd, kA1, kA0, kPortA, kPortB, kPortARead, kPortCRead,  // 8255
  kXtal1, kProg, kP33, kP34, kP35, kP37, kRstVpp,              // chip, from port B
  kSignalCount
};

struct SignalInfo {
  const char* scope;
  const char* name;
  int width;
};

constexpr std::array<SignalInfo, kSignalCount> kSignals{{
    {"port", "D", 8},           {"port", "nStrobe", 1},  {"port", "nAutoFd", 1},
    {"port", "nInit", 1},       {"port", "nSelectIn", 1}, {"port", "dir_in", 1},
    {"ppi", "nWR", 1},          {"ppi", "nRD", 1},        {"ppi", "A1", 1},
    {"ppi", "A0", 1},           {"ppi", "PA", 8},         {"ppi", "PB", 8},
    {"ppi", "PA_read", 8},      {"ppi", "PC_read", 8},    {"chip", "XTAL1", 1},
    {"chip", "nPROG", 1},       {"chip", "P3_3", 1},      {"chip", "P3_4", 1},
    {"chip", "P3_5", 1},        {"chip", "P3_7", 1},      {"chip", "RST_VPP", 2},
}};

// The level on RST/VPP from port B bits 7 and 6.
enum RstLevel : int { kRstLow = 0, kRstHigh = 1, kRstVpp12 = 2 };

constexpr int kUnknown = -1;  // x
constexpr int kFloating = -2;  // z: the port's data lines are inputs and not yet read

constexpr std::uint16_t kControlOffset = 2;
constexpr std::uint8_t kModeSet = 0x80;

int bit(unsigned value, int n) { return static_cast<int>((value >> n) & 1U); }

class VcdTrace final : public TraceSink {
 public:
  explicit VcdTrace(std::ostream& out) : out_(out) {
    values_.fill(kUnknown);
    header();
  }

  void opened(std::uint16_t base) override { base_ = base; }

  void outb(std::chrono::nanoseconds t, std::uint16_t address, std::uint8_t value) override {
    const unsigned offset = static_cast<unsigned>(address - base_) & 0xFFFFU;
    if (offset == 0) {
      latch_ = value;
      if (!reverse_) set(kData, value);
    } else if (offset == kControlOffset) {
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
      if (reverse_) set(kData, value);
      if (values_[kRd] == 0) {
        if (a1_ == 0 && a0_ == 0) set(kPortARead, value);
        if (a1_ == 1 && a0_ == 0) set(kPortCRead, value);
      }
    }
    emit(t);
  }

  void delay(std::chrono::nanoseconds, std::chrono::nanoseconds) override {}

  void note(std::chrono::nanoseconds t, std::string_view text) override {
    stamp(t);
    // A '$' could end the comment early.
    std::string line = one_line(text);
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
    for (int s = 0; s < kSignalCount; ++s) {
      const SignalInfo& info = kSignals[static_cast<std::size_t>(s)];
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
    for (int s = 0; s < kSignalCount; ++s) write_value(s, kUnknown);
    out_ << "$end\n";
  }

  // All the board's decoding lives here: the control register's pins, the 8255's strobes
  // and address, what it latches on the rising edge of /WR, and the chip pins on port B.
  void control(std::uint8_t value) {
    const int old_wr = values_[kWr];
    // nStrobe, nAutoFd and nSelectIn are inverted by the port; nInit is not.
    const int strobe = 1 - bit(value, 0);
    const int autofd = 1 - bit(value, 1);
    const int init = bit(value, 2);
    const int select_in = 1 - bit(value, 3);
    // The 8255 latches with the address and data it saw while /WR was low.
    if (old_wr == 0 && strobe == 1 && !reverse_) latched(latch_);
    const bool was_reverse = reverse_;
    reverse_ = bit(value, 5) != 0;
    set(kStrobe, strobe);
    set(kAutoFd, autofd);
    set(kInit, init);
    set(kSelectIn, select_in);
    set(kDirection, reverse_ ? 1 : 0);
    if (!reverse_) set(kData, latch_);
    if (reverse_ && !was_reverse) set(kData, kFloating);
    set(kWr, strobe);
    set(kRd, autofd);
    a1_ = select_in;
    a0_ = init;
    set(kA1, a1_);
    set(kA0, a0_);
  }

  void latched(std::uint8_t data) {
    const int reg = a1_ * 2 + a0_;
    if (reg == 0) set(kPortA, data);
    if (reg == 1) port_b(data);
    // A mode word clears every output latch (port A when it is an output, port B).
    if (reg == 3 && (data & kModeSet) != 0) {
      if (bit(data, 4) == 0) set(kPortA, 0);
      if (bit(data, 1) == 0) port_b(0);
    }
  }

  void port_b(std::uint8_t word) {
    set(kPortB, word);
    set(kXtal1, bit(word, 0));
    set(kProg, bit(word, 1));
    set(kP33, bit(word, 2));
    set(kP34, bit(word, 3));
    set(kP35, bit(word, 4));
    set(kP37, bit(word, 5));
    set(kRstVpp, bit(word, 7) ? kRstLow : bit(word, 6) ? kRstHigh : kRstVpp12);
  }

  static char id(int signal) { return static_cast<char>('!' + signal); }

  void set(int signal, int value) {
    auto& current = values_[static_cast<std::size_t>(signal)];
    if (current == value) return;
    current = value;
    pending_ += value_text(signal, value);
  }

  std::string value_text(int signal, int value) const {
    const int width = kSignals[static_cast<std::size_t>(signal)].width;
    std::string text;
    if (width == 1) {
      text += value == kUnknown ? 'x' : value == kFloating ? 'z' : static_cast<char>('0' + value);
    } else {
      text += 'b';
      for (int b = width - 1; b >= 0; --b) {
        text += value == kUnknown ? 'x' : value == kFloating ? 'z' : static_cast<char>('0' + bit(static_cast<unsigned>(value), b));
      }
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
  std::array<int, kSignalCount> values_{};
  std::uint8_t latch_ = 0;
  bool reverse_ = false;
  int a1_ = kUnknown;
  int a0_ = kUnknown;
  long long last_ = 0;
  std::string pending_;
};

}  // namespace

std::unique_ptr<TraceSink> make_vcd_trace(std::ostream& out) {
  return std::make_unique<VcdTrace>(out);
}

}  // namespace velnor::platform
