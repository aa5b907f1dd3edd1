/*
 * Takes a chip through erase, programming, verify and lock bits, and turns what it finds into
 * counts, causes and messages. Blank check and verify both read from address 0, cut out the range
 * and hand it to compare, which feeds each mismatch to a Differences. That result names the cause
 * and decides whether lock bits may be written. Erasing, programming, reading and locking ask the
 * operator about a stop once the driver's step is done. The caller keeps the order: bytes outside
 * a range are saved before the erase, and verify comes before locking.
 */
#include "programmer/operations.h"

#include <algorithm>
#include <bitset>

#include "image/hex_text.h"
#include "platform/listed.h"

namespace velnor::programmer {

namespace {

std::string article(std::string_view chip) { return "an " + std::string(chip); }

// "an AT89C1051, AT89C2051 or AT89C4051": every chip the table knows.
std::string known_chips() { return "an " + driver::device_list(&driver::Device::chip, " or "); }

// "D3", "D0 and D7", "D1, D2 and D5".
std::string lines_text(std::uint8_t lines) {
  std::vector<int> set;
  // Bit 0 is D0, so the names come out in rising order: 26H, binary 0010 0110, gives D1, D2 and
  // D5.
  for (int line = 0; line < 8; ++line)
    if ((lines >> line & 1) != 0) set.push_back(line);
  return platform::listed(set, [](int line) {
    std::string name = "D";
    name += std::to_string(line);
    return name;
  }, " and ");
}

}  // namespace

std::string_view cause_word(Cause cause) {
  switch (cause) {
    case Cause::none: return "none";
    case Cause::not_programmed: return "not_programmed";
    case Cause::not_erased: return "not_erased";
    case Cause::single_bits: return "single_bits";
    case Cause::mixed: break;
  }
  return "mixed";
}

// Call it in rising address order and with differing bytes: the run logic looks at the last run
// alone, and an equal pair would still be counted.
void Differences::add(std::uint16_t address, std::uint8_t expected, std::uint8_t chip) {
  // True when the chip has no 1 where a 0 is expected. Expected F0 and chip 30 give 30 & 0F = 0,
  // true; expected F0 and chip F1 give 01, false.
  const bool zero_for_one = (chip & ~expected & 0xFF) == 0;
  // The three flags are false in an empty result, so the first difference sets them outright and
  // later ones can only turn them off.
  const bool first_one = count == 0;
  only_zero_for_one = (first_one || only_zero_for_one) && zero_for_one;
  every_chip_ff = (first_one || every_chip_ff) && chip == 0xFF;
  const auto bits = static_cast<unsigned>(chip ^ expected);
  // Clearing the lowest set bit leaves 0 when one bit differs: 08 & 07 = 0, but 0C & 0B = 08.
  every_single_bit = (first_one || every_single_bit) && (bits & (bits - 1)) == 0;
  ++count;
  if (expected != 0xFF) ++not_taken;
  if (first.size() < keep) first.push_back({address, expected, chip});
  // The sum is an int, so a run ending at FFFFH does not wrap round and join address 0.
  if (!runs.empty() && runs.back().last + 1 == address) {
    DifferingRun& run = runs.back();
    run.last = address;
    if (run.chip != chip) run.chip.reset();
  } else {
    runs.push_back({address, address, chip});
  }
}

// The first that fits, most telling first: a chip that reads FF wherever it differs was
// not programmed there whatever the bits say.
Cause Differences::cause() const {
  if (count == 0) return Cause::none;
  if (every_chip_ff) return Cause::not_programmed;
  if (only_zero_for_one) return Cause::not_erased;
  // Single wrong bits can fit the tests above too, so this comes after them: FE for FF alone is
  // not_erased, FF for FE alone is not_programmed, but FE for FF together with 01 for 00 gets
  // here.
  if (every_single_bit) return Cause::single_bits;
  return Cause::mixed;
}

Differences compare(std::span<const std::uint8_t> chip, std::span<const std::uint8_t> expected,
                    std::size_t start, std::size_t keep) {
  Differences differences;
  differences.keep = keep;
  const std::size_t size = std::min(chip.size(), expected.size());
  for (std::size_t i = 0; i < size; ++i)
    if (chip[i] != expected[i])
      differences.add(static_cast<std::uint16_t>(start + i), expected[i], chip[i]);
  return differences;
}

// A range of 256 bytes from 256 in a device of 2048 gives {0, 256} and {512, 1536}. The min keeps
// the lower part inside the device when the range starts past its end.
std::vector<AddressRange> outside(AddressRange range, std::size_t size) {
  std::vector<AddressRange> parts;
  if (range.start > 0) parts.push_back({0, std::min(range.start, size)});
  if (range.end() < size) parts.push_back({range.end(), size - range.end()});
  return parts;
}

bool every_byte_erased(std::span<const std::uint8_t> chip) {
  return std::all_of(chip.begin(), chip.end(), [](std::uint8_t b) { return b == 0xFF; });
}

std::string signature_text(const driver::Signature& signature) {
  return image::hex_digits(signature.byte0, 2) + " " + image::hex_digits(signature.byte1, 2);
}

std::string chip_text(const driver::Signature& signature) {
  const std::string bytes = signature_text(signature);
  if (const driver::Device* device = driver::device_by_signature(signature.byte0, signature.byte1))
    return std::string(device->chip) + " (signature " + bytes + ")";
  if (signature.no_chip())
    return "no chip answers (signature " + bytes + "): the socket is empty, or no board "
           "is on the port or it has no power";
  return "unknown signature " + bytes + ": not " + known_chips();
}

std::string not_the_named_chip(const driver::Device& found, const driver::Device& named) {
  return "the chip is " + article(found.chip) + ", not the " + std::string(named.chip) +
         " --device names";
}

// Devices are compared by address, so `named` has to be the very object device_by_signature
// returns, not a copy. `warning` is written on the forced path alone and otherwise left as it
// came.
const driver::Device& check_device(const driver::Signature& signature,
                                   const driver::Device* named, bool force,
                                   std::string& warning) {
  const driver::Device* found = driver::device_by_signature(signature.byte0, signature.byte1);
  // Without a named device `force` is not looked at: an unknown signature leaves no device to
  // return.
  if (named == nullptr) {
    if (found != nullptr) return *found;
    throw ChipFailed(chip_text(signature) + "; stopped before any erase or program (--device "
                     "and --force together go on regardless)");
  }
  if (found == named) return *named;
  const std::string what =
      found != nullptr ? not_the_named_chip(*found, *named) : chip_text(signature);
  if (!force) {
    throw ChipFailed(what + "; stopped before any erase or program (--force goes on as the " +
                     std::string(named->chip) + ")");
  }
  warning = "Warning: " + what + "; going on as the " + std::string(named->chip) + " (--force).";
  return *named;
}

std::string board_fault(const driver::BoardCheck& check, const std::string& port) {
  switch (check.verdict) {
    case driver::BoardVerdict::no_answer:
      return "nothing answers on " + port + ": every read gives " +
             image::hex_digits(check.port_a.front().read, 2) +
             " whatever was written. Check the cable and the board's power, and that the port "
             "is in a bidirectional mode (PS/2 or ECP, in the BIOS set-up)";
    case driver::BoardVerdict::bus_fault:
      return "the board answers on " + port + ", but data line" +
             (std::bitset<8>(check.failing_lines).count() == 1 ? " " : "s ") +
             lines_text(check.failing_lines) +
             " of port A do not follow what is written: check the cable, its connectors and "
             "the 8255";
    case driver::BoardVerdict::chip:
    case driver::BoardVerdict::unknown_chip:
    case driver::BoardVerdict::empty_socket: break;
  }
  return {};
}

int bytes_to_program(std::span<const std::uint8_t> bytes) {
  return static_cast<int>(
      std::count_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0xFF; }));
}

driver::Signature Operations::read_signature() { return programmer_.driver().read_signature(); }

void Operations::check_board_answers(const driver::Signature& signature) {
  if (!signature.no_chip()) return;
  const driver::BoardCheck check = driver::check_board(programmer_.driver());
  // A stop that arrived during the board check is thrown ahead of the board's fault.
  op_.check_stop();
  if (const std::string fault = board_fault(check, programmer_.port_text()); !fault.empty())
    throw BoardError(fault);
}

void Operations::erase() {
  programmer_.driver().chip_erase();
  op_.check_stop();
}

Differences Operations::blank_check(std::size_t size, const driver::ProgressHook& progress) {
  return blank_check(AddressRange{0, size}, first_few, progress);
}

int Operations::program(std::span<const std::uint8_t> bytes, const driver::ProgressHook& progress) {
  programmer_.driver().write_data(bytes, progress);
  op_.check_stop();
  // The count comes from `bytes`, not from the chip: whether they took is for verify to find.
  return bytes_to_program(bytes);
}

Differences Operations::verify(std::span<const std::uint8_t> expected,
                               const driver::ProgressHook& progress,
                               std::vector<std::uint8_t>* read_back) {
  return verify(expected, {0, expected.size()}, first_few, progress, read_back);
}

std::vector<std::uint8_t> Operations::read(std::size_t size, const driver::ProgressHook& progress) {
  std::vector<std::uint8_t> chip = programmer_.driver().read_data(size, progress);
  op_.check_stop();
  return chip;
}

// Index 0 of the result is address range.start, which is why the callers hand that start on to
// compare.
std::vector<std::uint8_t> Operations::read(AddressRange range,
                                           const driver::ProgressHook& progress) {
  std::vector<std::uint8_t> chip = read(range.end(), progress);
  chip.erase(chip.begin(), chip.begin() + static_cast<std::ptrdiff_t>(range.start));
  return chip;
}

void Operations::keep_outside(std::vector<std::uint8_t>& image, AddressRange range,
                              const driver::ProgressHook& progress) {
  const std::vector<AddressRange> parts = outside(range, image.size());
  if (parts.empty()) return;
  // The last part's end bounds the read: in a 2048-byte image, a range of 1024 bytes from 1024
  // needs 1024 bytes read, while one of 256 from 256 needs all 2048.
  const std::vector<std::uint8_t> chip = read(parts.back().end(), progress);
  for (const AddressRange& part : parts) {
    std::copy_n(chip.begin() + static_cast<std::ptrdiff_t>(part.start), part.size,
                image.begin() + static_cast<std::ptrdiff_t>(part.start));
  }
}

Differences Operations::blank_check(AddressRange range, std::size_t keep,
                                    const driver::ProgressHook& progress) {
  const std::vector<std::uint8_t> chip = read(range, progress);
  // With FF expected everywhere, a difference can only be a 0 for a 1, so cause() here gives none
  // or not_erased.
  const std::vector<std::uint8_t> erased(range.size, 0xFF);
  return compare(chip, erased, range.start, keep);
}

// `expected` must reach at least to range.end(), a precondition of subspan.
Differences Operations::verify(std::span<const std::uint8_t> expected, AddressRange range,
                               std::size_t keep, const driver::ProgressHook& progress,
                               std::vector<std::uint8_t>* read_back) {
  std::vector<std::uint8_t> chip = read(range, progress);
  Differences differences =
      compare(chip, expected.subspan(range.start, range.size), range.start, keep);
  // The bytes are moved out only after compare has used them; a read that throws leaves
  // `read_back` as it was.
  if (read_back != nullptr) *read_back = std::move(chip);
  return differences;
}

void Operations::write_lock_bits(const LockChoice& choose, std::vector<int>& written,
                                 const Differences* verified) {
  // Tested before `choose` is asked, so a failed verify brings no question or message from it. A
  // null `verified` skips the test.
  if (verified != nullptr && verified->count != 0) throw NotVerified();
  driver::Driver& driver = programmer_.driver();
  for (const int bit : {1, 2}) {
    if (!choose(bit)) continue;
    driver.program_lock_bit(bit);
    // Recorded before the stop check, so a stop thrown there still leaves this bit in the caller's
    // list.
    written.push_back(bit);
    op_.check_stop();
  }
  driver.set_control(driver::CTRL_READ_SIGNATURE);
}

}  // namespace velnor::programmer
