#pragma once
// The board check: whether a board answers on the opened port at all, before any chip is
// worked on. The 8255 returns its output latch when an output port is read, so patterns
// written to port A in output mode come back from a board that is there and wired, while
// a port with nothing behind it gives the same byte whatever was written (its lines
// float high, or it reads back its own latch, which every read first sets to FF). Then
// RDY/BSY on port C and, from a board that answers, the signature.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "driver/devices.h"
#include "driver/driver.h"

namespace velnor::driver {

// Both checkerboards, all low and all high, then a one walking across the lines, so that
// every data line is seen high and low, beside each of its neighbours.
inline constexpr auto board_check_patterns = std::to_array<std::uint8_t>(
    {0x55, 0xAA, 0x00, 0xFF, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80});

struct PatternRead {
  std::uint8_t written = 0;
  std::uint8_t read = 0;
};

enum class BoardVerdict {
  chip,          // the board answers and the signature names a chip of the device table
  unknown_chip,  // the board answers; the signature names no chip the suite knows
  empty_socket,  // the board answers; the signature reads FF FF or 00 00: no chip answers
  no_answer,     // every read gave the same byte whatever was written
  bus_fault,     // the reads follow what was written on some data lines only
};

struct BoardCheck {
  std::vector<PatternRead> port_a;
  // The data lines (bit N: D N) that read back differently from what was written, at
  // least once.
  std::uint8_t failing_lines = 0;
  bool ready = false;                  // RDY/BSY, port C bit 0, read high
  std::optional<Signature> signature;  // read from a board that answers only
  const Device* device = nullptr;      // the chip the signature names
  BoardVerdict verdict = BoardVerdict::no_answer;

  // The board is there: its port A follows what is written.
  bool answers() const;
};

// The verdict of the reads: port A's first, then the signature's. Without a signature, a
// board whose port A answers is judged as one with an empty socket.
BoardCheck judge_board(std::vector<PatternRead> port_a, bool ready,
                       std::optional<Signature> signature);

// The check on the driver's open port, inside a chip's session (after init_programmer):
// the patterns through port A, RDY/BSY, and the signature when port A answered. Leaves
// the board at rest, as every operation does.
BoardCheck check_board(Driver& driver);

}  // namespace velnor::driver
