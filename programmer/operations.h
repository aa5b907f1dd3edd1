#pragma once
// The chip operations every front end offers, written once over a programmer whose chip's
// session has begun: each returns what it found (counts, the differing locations, the
// chip's own bytes), and the order rules live here: a named device must be the chip in
// the socket, and no lock bit is written over a chip that failed its verify.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/board_check.h"
#include "driver/devices.h"
#include "driver/driver.h"
#include "platform/error.h"
#include "programmer/programmer.h"
#include "programmer/session.h"

namespace velnor::programmer {

// The chip did not do what was asked of it.
class ChipFailed : public Error {
 public:
  using Error::Error;
};

// Lock bits asked for over a chip whose verify failed: locked, it could no longer be read
// back for a look. Nothing was written.
class NotVerified : public Error {
 public:
  NotVerified() : Error("the chip does not verify") {}
};

// A location whose byte is not the one it should be: the file's for verify, FF for blank.
struct Difference {
  std::uint16_t address = 0;
  std::uint8_t expected = 0;
  std::uint8_t chip = 0;
};

// How many differences a comparison keeps to show, unless asked for more.
inline constexpr std::size_t first_few = 8;
// Every difference kept: a repair bench's full listing.
inline constexpr std::size_t every_difference = std::numeric_limits<std::size_t>::max();

// A part of the chip's code memory: `size` bytes from `start`.
struct AddressRange {
  std::size_t start = 0;
  std::size_t size = 0;
  std::size_t end() const { return start + size; }  // one past its last address
  bool operator==(const AddressRange&) const = default;
};

// Consecutive locations that all differ, `first` to `last` inclusive.
struct DifferingRun {
  std::uint16_t first = 0;
  std::uint16_t last = 0;
  // The chip's byte when it is the same at every location of the run (00 or FF say most).
  std::optional<std::uint8_t> chip;
  int count() const { return last - first + 1; }
};

// What the differences point to, as a bench tells a chip's usual faults apart.
enum class Cause {
  none,            // no difference
  not_programmed,  // every differing location reads FF: never programmed, or lock bit 2
  not_erased,      // only bits the chip holds at 0 where the file has 1
  single_bits,     // one bit at each location, not all the one way: a weak cell
  mixed,           // none of these
};

std::string_view cause_word(Cause cause);  // "not_programmed", ...

struct Differences {
  int count = 0;
  std::vector<Difference> first;  // the first `keep`, in address order
  std::size_t keep = first_few;
  // Every run of consecutive differing locations, in address order, whatever `keep` is.
  std::vector<DifferingRun> runs;
  // Every difference is a bit the chip holds at 0 where the file has 1: the chip was
  // programmed over old contents without an erase.
  bool only_zero_for_one = false;
  bool every_chip_ff = false;      // the chip reads FF at every differing location
  bool every_single_bit = false;   // each differing location differs in one bit
  // Differing locations where `expected` is not FF: after programming, the bytes written
  // that did not take (an FF is never written).
  int not_taken = 0;
  // Some location holds a 1 on the chip where the file has 0, which programming (that
  // only clears bits) would have cleared: there the bytes did not take, as on a chip
  // locked by lock bit 1.
  bool some_did_not_take() const { return count > 0 && !only_zero_for_one; }

  void add(std::uint16_t address, std::uint8_t expected, std::uint8_t chip);
  Cause cause() const;
};

// The parts of a device of `size` bytes that lie outside `range`, in address order: none,
// the one below or above it, or both.
std::vector<AddressRange> outside(AddressRange range, std::size_t size);

// Where `chip` differs from `expected`, location by location; the spans' first byte is
// at `start`. Keeps the first `keep` differences to list.
Differences compare(std::span<const std::uint8_t> chip, std::span<const std::uint8_t> expected,
                    std::size_t start = 0, std::size_t keep = first_few);

// Every byte reads FF: a blank chip, or one that lock bit 2 keeps from being read.
bool every_byte_erased(std::span<const std::uint8_t> chip);

// "1E 41".
std::string signature_text(const driver::Signature& signature);
// "AT89C4051 (signature 1E 41)", or what an unknown signature says.
std::string chip_text(const driver::Signature& signature);

// "the chip is an AT89C2051, not the AT89C4051 --device names".
std::string not_the_named_chip(const driver::Device& found, const driver::Device& named);

// The device rule: the chip `signature` names, or `named` when it is the same chip; an
// unknown chip, or another than `named`, is worked on only with `force` and a named
// device, and then `warning` says what is going on. Throws ChipFailed otherwise, before
// any erase or program: a wrong size would program, and verify, a part of the image only,
// and a wrong chip takes the wrong pulses.
const driver::Device& check_device(const driver::Signature& signature,
                                   const driver::Device* named, bool force,
                                   std::string& warning);

// What the board check found wrong with the board on `port`, in the one wording of every
// front end; empty when the board answers.
std::string board_fault(const driver::BoardCheck& check, const std::string& port);

// How many of `bytes` programming writes: an FF stays erased.
int bytes_to_program(std::span<const std::uint8_t> bytes);

// Whether lock bit 1 or 2 is to be programmed, asked just before it would be.
using LockChoice = std::function<bool(int bit)>;

class Operations {
 public:
  Operations(Programmer& programmer, Operator& op) : programmer_(programmer), op_(op) {}

  driver::Signature read_signature();
  // A signature of no chip (00 00, FF FF) is an empty socket, or no board at all: the
  // board check tells which, and a board that does not answer throws BoardError, for it
  // is the board that is unusable, not the chip that failed.
  void check_board_answers(const driver::Signature& signature);
  void erase();
  // The chip's first `size` bytes against FF.
  Differences blank_check(std::size_t size, const driver::ProgressHook& progress);
  // `bytes` from address 0; FF bytes stay erased. Returns how many bytes were programmed.
  int program(std::span<const std::uint8_t> bytes, const driver::ProgressHook& progress);
  // With `read_back`, the chip's bytes as read go there too, for figures of the chip's own.
  Differences verify(std::span<const std::uint8_t> expected, const driver::ProgressHook& progress,
                     std::vector<std::uint8_t>* read_back = nullptr);
  std::vector<std::uint8_t> read(std::size_t size, const driver::ProgressHook& progress);

  // A part of the chip alone. The chip's address counter only counts up from 0, so the
  // loop reads from 0 to the range's end and keeps the range; `progress` counts from 0.
  std::vector<std::uint8_t> read(AddressRange range, const driver::ProgressHook& progress);
  // Before the erase of a program over `range` alone: the chip erase of these chips is
  // whole-chip, so what the chip holds outside the range is read and put into `image` (the
  // device's whole) there, for programming to put back. Reads only as far as the last
  // address outside the range.
  void keep_outside(std::vector<std::uint8_t>& image, AddressRange range,
                    const driver::ProgressHook& progress);
  // The range against FF, keeping `keep` differences to list.
  Differences blank_check(AddressRange range, std::size_t keep,
                          const driver::ProgressHook& progress);
  // The range against `expected`, the device's image from address 0; `read_back` as
  // above, the range's bytes.
  Differences verify(std::span<const std::uint8_t> expected, AddressRange range,
                     std::size_t keep, const driver::ProgressHook& progress,
                     std::vector<std::uint8_t>* read_back = nullptr);
  // Lock bit 1, then 2, each where `choose` says so, and the chip left reading its
  // signature; `written` gets each bit as it is programmed, so that a fault part way
  // leaves what was done. With `verified`, the chip's last verify: a failed one refuses
  // them all (NotVerified) before anything is written.
  void write_lock_bits(const LockChoice& choose, std::vector<int>& written,
                       const Differences* verified = nullptr);
  // The same for a front end that keeps no list of the bits written.
  void write_lock_bits(const LockChoice& choose, const Differences* verified = nullptr) {
    std::vector<int> written;
    write_lock_bits(choose, written, verified);
  }

 private:
  Programmer& programmer_;
  Operator& op_;
};

}  // namespace velnor::programmer
