#pragma once
// The 8255 in mode 0, as the board uses it: three port latches and the mode word that
// sets their directions. It sees the data bus byte only when /WR rises.
#include <array>
#include <cstdint>
#include <optional>

namespace velnor::sim {

// The fields of a mode word (bit 7 set) that set the ports' directions, as the 8255's
// data sheet lays them out; a clear bit makes the port an output.
constexpr bool is_mode_word(std::uint8_t value) { return (value & 0x80) != 0; }
constexpr bool mode_port_a_output(std::uint8_t mode) { return (mode & 0x10) == 0; }
constexpr bool mode_port_b_output(std::uint8_t mode) { return (mode & 0x02) == 0; }
constexpr bool mode_port_c_upper_output(std::uint8_t mode) { return (mode & 0x08) == 0; }
constexpr bool mode_port_c_lower_output(std::uint8_t mode) { return (mode & 0x01) == 0; }

class Ppi {
 public:
  // Register addresses on A1 A0.
  static constexpr int PORT_A = 0;
  static constexpr int PORT_B = 1;
  static constexpr int PORT_C = 2;
  static constexpr int CONTROL = 3;

  // A mode word (bit 7 set) sets the directions and clears every output latch, as the
  // part does; a word with bit 7 clear sets or resets one bit of port C.
  void write(int address, std::uint8_t value);

  // What the 8255 puts on the data bus while /RD is low: an input port shows its pins,
  // an output port its latch. The control register cannot be read: nothing is driven.
  std::optional<std::uint8_t> read(int address, std::uint8_t port_a_pins,
                                   std::uint8_t port_c_pins) const;

  bool port_a_output() const { return mode_port_a_output(mode_); }
  bool port_b_output() const { return mode_port_b_output(mode_); }
  bool port_c_upper_output() const { return mode_port_c_upper_output(mode_); }
  bool port_c_lower_output() const { return mode_port_c_lower_output(mode_); }
  std::uint8_t latch(int address) const { return latch_[static_cast<std::size_t>(address)]; }
  std::uint8_t mode() const { return mode_; }

 private:
  std::uint8_t mode_ = 0x9B;  // after reset every port is an input
  std::array<std::uint8_t, 3> latch_{};
};

}  // namespace velnor::sim
