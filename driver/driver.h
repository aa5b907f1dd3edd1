#pragma once
// The programmer driver: the parallel-port bus to the board's 8255, the port base, the
// chip's control words and every chip operation.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "driver/devices.h"
#include "driver/ready_pace.h"
#include "driver/timing.h"
#include "platform/board.h"
#include "platform/error.h"

namespace velnor::driver {

// The driver's encoding of the board's wiring: these words and, in driver.cpp, the
// control register's select values. The simulator decodes the same wiring on its own
// (sim/wiring.h) and never takes these, so that each is the other's check.

// The 8255's mode words.
inline constexpr std::uint8_t PPI_MODE_READ = 0x99;
inline constexpr std::uint8_t PPI_MODE_WRITE = 0x89;

// Control words on the 8255's port B.
inline constexpr std::uint8_t CTRL_RESET = 0xBE;
inline constexpr std::uint8_t CTRL_READ_SIGNATURE = 0x42;
inline constexpr std::uint8_t CTRL_READ_CODE = 0x72;
inline constexpr std::uint8_t CTRL_WRITE_SETUP = 0xFA;
inline constexpr std::uint8_t CTRL_WRITE_CODE = 0x3A;
inline constexpr std::uint8_t CTRL_CHIP_ERASE = 0x06;
inline constexpr std::uint8_t CTRL_LOCK_BIT1 = 0x3E;
inline constexpr std::uint8_t CTRL_LOCK_BIT2 = 0x0E;
inline constexpr std::uint8_t CTRL_RELEASE = 0x80;

// The 8255's registers as the bus operations name them (their `port8255`), by the
// characters they have always had.
enum class Port8255 : char { port_a = 'a', port_b = 'b', port_c = 'c', control = 'o' };

// Called once per chip byte handled, with its index.
using ProgressHook = std::function<void(int)>;

// A bus operation asked for with no port base (port 0) or no opened port.
class NoPortError : public Error {
 public:
  using Error::Error;
};

// The chip never raised RDY/BSY. The board has been left at rest. what() says where, in
// words a front end puts after its own: "the chip did not become ready after address
// 0001H" (or "after lock bit 1", or "after its last step").
class NotReadyError : public Error {
 public:
  NotReadyError(const std::string& what, int at_address, int at_lock_bit)
      : Error(what), address(at_address), lock_bit(at_lock_bit) {}
  int address;   // the code address being programmed, or -1
  int lock_bit;  // the lock bit being programmed (1 or 2), or 0
};

struct Signature {
  std::uint8_t byte0 = 0;
  std::uint8_t byte1 = 0;

  // 00 00 or FF FF: what an empty socket, or a port with no board behind it, reads.
  bool no_chip() const { return (byte0 == 0x00 && byte1 == 0x00) || (byte0 == 0xFF && byte1 == 0xFF); }
};

class Driver {
 public:
  // `timing` is the table row of waits the driver keeps (VELNOR_TIMING).
  explicit Driver(platform::Clock& clock, const Timing& timing = standard_timing);

  const Timing& timing() const { return timing_; }
  // What the paced ready wait has learnt of the chip's write cycles.
  const ReadyPace& ready_pace() const { return pace_; }

  // The opened port's I/O; nullptr detaches. Bus operations refuse while detached.
  void attach(platform::PortIo* io);

  // The I/O base of the selected port, from the port table; 0: no port. The front end
  // sets it from the port choice (determineport) and SELECT PORT.
  int port() const { return port_; }
  void set_port(int base);
  // The word last established on port B: set_control's, and nothing else's.
  std::uint8_t current_control() const { return current_control_; }

  void set_port_mode();
  void sendport(Port8255 port8255, std::uint8_t data);
  std::uint8_t getport(Port8255 port8255);
  void set_control(std::uint8_t word);
  void increment();
  void reset_chip();
  void init_programmer();
  void release_chip();
  void wait_ready();  // bounded; throws NotReadyError after leaving the board at rest
  Signature read_signature();
  void chip_erase();
  // The code operations run over the device's bytes from address 0: `bytes` are what
  // the chip is to hold (FF is left erased), `size` the device's size.
  void write_data(std::span<const std::uint8_t> bytes, const ProgressHook& progress);
  // How many of the chip's bytes differ from `expected`.
  int verify(std::span<const std::uint8_t> expected, const ProgressHook& progress);
  // How many of the chip's first `size` bytes are not FF.
  int blank_check(std::size_t size, const ProgressHook& progress);
  // The chip's first `size` bytes.
  std::vector<std::uint8_t> read_data(std::size_t size, const ProgressHook& progress);
  // One lock bit; the programmer layer orders them (programmer/operations.h).
  void program_lock_bit(int bit);

  // For the board check. RDY/BSY as port C bit 0 reads it now: true when high (ready).
  bool ready_line();
  // Port A as an output, with the chip held where it drives nothing onto P1: each byte of
  // `patterns` written to it and read back, which gives the 8255's output latch. Leaves
  // the board at rest.
  std::vector<std::uint8_t> read_back_port_a(std::span<const std::uint8_t> patterns);

 private:
  // The PC parallel port's registers, as offsets from its base.
  enum class PcRegister : int { data = 0, status = 1, control = 2, extended_control = 0x402 };

  void require_port() const;
  std::uint16_t address(PcRegister reg) const;
  void leave_at_rest();
  void pause(Wait wait);
  void pause_since(Wait since, Wait wait);
  // sendport, its latch no sooner than `wait` after `since`.
  void sendport_after(Port8255 port8255, std::uint8_t data, Wait since, Wait wait);
  void write_port(Port8255 port8255, std::uint8_t data, std::optional<Wait> latch_at);
  void write_control_register(std::uint8_t value);
  bool lean() const { return timing_.bus == Bus::lean; }
  // Whether a read opens with the word that puts 0xFF in the data latch. A port that
  // cannot turn its lines around (one left in SPP mode) then reads 0xFF, never its own
  // last byte: the signature and the board check keep it on every bus, to tell a board
  // from none; a byte's read on the lean bus goes without (see write_port).
  enum class Opening { word, none };
  // getport with a data-valid wait of `valid`.
  std::uint8_t read_port(Port8255 port8255, Wait valid, Opening opening);
  // RDY/BSY as a ready wait's first poll reads it.
  bool poll_ready();
  // RDY/BSY again, port C's read still in progress.
  bool ready_line_again();
  // `cycle_start`: the clock's time at the pulse's start, or before the bus write that
  // ends it: never after the cycle began.
  void wait_ready_for(int at_address, int at_lock_bit, Wait cycle_start);
  // Whether RDY/BSY rose before the wait gave up.
  bool poll_at_fixed_pace(Wait cycle_start);
  bool poll_at_chip_pace(Wait cycle_start);
  // The read loop of verify, blank_check and read_data: counts the bytes for which
  // compare(index, byte) is false.
  template <typename Compare>
  int read_loop(std::size_t size, const ProgressHook& progress, Compare compare);

  platform::Clock& clock_;
  Timing timing_;
  ReadyPace pace_;
  platform::PortIo* io_ = nullptr;
  int port_ = 0;
  std::uint8_t current_control_ = 0;
  // What the port's control register holds, as last written; unknown before the first
  // write to it.
  std::optional<std::uint8_t> control_register_;
};

}  // namespace velnor::driver
