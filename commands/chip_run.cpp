/*
 * Takes one chip through one command: prompts, power, work, release, with what was learned put
 * into a shared Result. run() opens the driver session and hands over to operate(), which has
 * check_signature() settle the device and so the size before data moves, then goes to the
 * command's own method. Bytes travel through the board's image buffer, which program() fills and
 * read_chip() copies out. Failures leave as exceptions (ChipFailed, BoardError, Refused, Stop), so
 * each fact is stored in the result before the step that may throw; a caller still finds there
 * what was known up to then.
 */
#include "commands/chip_run.h"

#include <algorithm>
#include <bitset>

#include "driver/chip_session.h"
#include "image/checksum.h"
#include "image/hex_text.h"
#include "image/image.h"

namespace velnor::commands {

namespace {

// The article is fixed, so it suits chip names that begin with a vowel sound, such as AT89C4051.
std::string article(std::string_view chip) { return "an " + std::string(chip); }

// "D3", "D0 and D7", "D1, D2 and D5".
std::string lines_text(std::uint8_t lines) {
  // Bit n of the mask stands for line Dn: 0x26 has bits 1, 2 and 5 set, which gives "D1, D2, D5"
  // and then "D1, D2 and D5". A mask of 0 gives an empty text.
  std::string text;
  int count = 0;
  for (int line = 0; line < 8; ++line) {
    if ((lines >> line & 1) == 0) continue;
    text += (count++ == 0 ? "D" : ", D") + std::to_string(line);
  }
  // Only the last separator becomes "and"; a single line has no separator and stays as it is.
  const std::size_t last = text.rfind(", ");
  if (last != std::string::npos) text.replace(last, 2, " and ");
  return text;
}

}  // namespace

// Returns when the data fits or when --truncate accepts the loss, and throws otherwise. program()
// relies on it coming before the erase: a refusal then leaves the chip's contents as they were.
void check_fits(const image::FileImage& input, const driver::Device& device,
                const Request& request, const Reporter& report) {
  const auto size = static_cast<std::size_t>(device.size);
  const std::size_t beyond = input.given_from(size);
  if (beyond == 0) return;
  if (request.truncate) {
    // The one wording of the suite's loads for the data a device leaves out.
    image::HexLoadReport left_out;
    // The report is made up for its wording alone, so this count is the one field filled in.
    left_out.stored_beyond_device = beyond;
    report.fault(image::load_warning(left_out, device.size, device.chip) + " (--truncate).");
    return;
  }
  throw Refused(request.file + ": " + plural(static_cast<int>(beyond), "data byte lies", "data bytes lie") +
                " at or above " + std::to_string(device.size) + ", the size of the " +
                std::string(device.chip) +
                ": nothing was programmed. Give --truncate to leave them out.");
}

// Everything but the request's input is held by reference and has to outlive the run. The input
// may be null for a command that works without a file; program() and verify's case in operate()
// dereference it unchecked.
ChipRun::ChipRun(BoardSession& board, const Request& request, const image::FileImage* input,
                 Console& console, const Reporter& report, Result& result)
    : board_(board), request_(request), input_(input), console_(console), report_(report),
      result_(result) {}

void ChipRun::prompt(std::string_view text) {
  console_.err(std::string(text) + "\n");
  // The key serves as a go-ahead; which one it was is not looked at.
  console_.read_key();
}

// A pending signal of 0 means none. The Stop thrown here unwinds through run(), which ends the
// chip session on the way, so this may be called from inside a driver callback as well as between
// steps.
void ChipRun::check_signal() const {
  if (const int signal = console_.pending_signal(); signal != 0) throw Stop(signal);
}

void ChipRun::run() {
  if (!request_.yes) {
    prompt(power_off_prompt);
    prompt(power_on_prompt);
  }
  // A signal that came while the prompts waited stops the run here, before a chip session exists.
  check_signal();
  platform::Clock& clock = board_.clock();
  // Taken after the prompts, so the time the user needs to seat the chip is not counted.
  const auto start = clock.now();
  const auto note_time = [&] {
    result_.seconds = std::chrono::duration<double>(clock.now() - start).count();
  };
  driver::ChipSession chip(board_.driver());
  // powered_ and worked_on_ mark how far the run came: a board check that throws leaves the first
  // set here and the second not yet set, which tells a board's failure from a chip's.
  powered_ = true;
  try {
    if (check_board_first_) check_board();
    worked_on_ = true;
    operate();
  } catch (...) {
    // The failure already on its way is the one to report, so the session is ended by the quiet
    // call and the same exception goes on, with the time noted for failed and interrupted chips
    // too.
    chip.end_quietly();
    note_time();
    throw;
  }
  // Outside the try: a failure of end() itself goes to the caller and is not followed by
  // end_quietly().
  chip.end();
  note_time();
}

void ChipRun::operate() {
  // id and check leave before check_signature(), because an unknown chip is something they have to
  // report, not a reason to stop before they have looked.
  if (request_.command == Command::id) return identify();
  if (request_.command == Command::check) return check_board();
  const driver::Device& device = check_signature();
  result_.device = &device;
  // Set before any transfer: read_chip() copies size_ bytes and the progress bars count to it, and
  // the driver works on the board's image. Under --force this is the size of the named device,
  // whatever the signature says.
  size_ = device.size;
  board_.image().byte_count = device.size;
  switch (request_.command) {
    case Command::blank: return blank();
    case Command::erase: return erase();
    case Command::program: return program(device);
    case Command::verify: {
      // Verify refuses an oversized file as program does, before the chip is read.
      check_fits(*input_, device, request_, report_);
      const auto expected = input_->device_bytes(static_cast<std::size_t>(size_));
      result_.checksums = image::checksums(expected);
      return verify(expected);
    }
    case Command::read: {
      chip_bytes_ = read_chip("Reading");
      result_.checksums = image::checksums(chip_bytes_);
      return;
    }
    case Command::lock: return lock(request_.lock);
    // Both returned above the switch and never arrive here.
    case Command::id:
    case Command::check: break;
  }
}

driver::Signature ChipRun::read_signature() {
  const driver::Signature signature = board_.driver().read_signature();
  // Stored before anyone judges it, so a chip refused for its signature still has that signature
  // in the result.
  result_.signature = signature;
  report_.step("Signature: " + chip_text(signature));
  check_signal();
  return signature;
}

void ChipRun::identify() {
  const driver::Signature signature = read_signature();
  // Null when no known device has these two bytes.
  const driver::Device* found = driver::device_by_signature(signature.byte0, signature.byte1);
  // The named device goes into the result even when the chip turns out to be another one; the
  // throw below then tells the two apart.
  result_.device = request_.device != nullptr ? request_.device : found;
  if (found == nullptr) throw ChipFailed(chip_text(signature));
  // Devices are compared by address, so the request's device must be an entry of the table that
  // device_by_signature() searches.
  if (request_.device != nullptr && found != request_.device) {
    throw ChipFailed("the chip is " + article(found->chip) + ", not the " +
                     std::string(request_.device->chip) + " --device names");
  }
}

// A named device must be the chip in the socket, and an unknown chip is worked on only
// when the user names the device and insists: a wrong size would program, and verify, a
// part of the image only, and a wrong chip takes the wrong pulses.
const driver::Device& ChipRun::check_signature() {
  const driver::Signature signature = read_signature();
  const driver::Device* found = driver::device_by_signature(signature.byte0, signature.byte1);
  const driver::Device* named = request_.device;
  if (named == nullptr) {
    if (found != nullptr) return *found;
    // --force alone does not get past this point: without --device there is no size to work with.
    throw ChipFailed(chip_text(signature) + "; stopped before any erase or program (--device "
                     "and --force together go on regardless)");
  }
  if (found == named) return *named;
  // One wording for two cases, a known chip of another type and an unknown signature. It serves
  // the refusal as well as the warning under --force.
  const std::string what = found != nullptr
                               ? "the chip is " + article(found->chip) + ", not the " +
                                     std::string(named->chip) + " --device names"
                               : chip_text(signature);
  if (!request_.force) {
    throw ChipFailed(what + "; stopped before any erase or program (--force goes on as the " +
                     std::string(named->chip) + ")");
  }
  report_.fault("Warning: " + what + "; going on as the " + std::string(named->chip) +
                " (--force).");
  // The named device is returned, not the one found, so its size governs all that follows.
  return *named;
}

// Returns a copy of the first size_ bytes, so the caller's data stays the same when the board's
// image is used again. size_ must have been set by operate().
std::vector<std::uint8_t> ChipRun::read_chip(std::string_view step) {
  report_.step(step);
  {
    // The inner block ends the bar's life before anything else is reported.
    ProgressBar bar = report_.bar(board_.clock(), size_);
    board_.driver().read_data([&](int index) {
      // The index counts from 0 and the bar shows bytes done, hence the 1 added. The signal is
      // looked at after each byte, so a long read can be stopped in the middle.
      bar.update(index + 1);
      check_signal();
    });
  }
  const auto& data = board_.image().data;
  return {data.begin(), data.begin() + size_};
}

// Prints the differences kept in full and the rest as a number: with a count of 12 and 8 kept, the
// last line is "and 4 more". For a blank check the file's column is left out, since there is no
// file.
void ChipRun::show_differences(const Differences& differences, bool blank) const {
  for (const Difference& d : differences.first) {
    std::string line = "  " + image::address_text(d.address);
    if (!blank) line += "  file " + image::hex_digits(d.expected, 2);
    line += "  chip " + image::hex_digits(d.chip, 2);
    report_.fault(line);
  }
  if (differences.count > static_cast<int>(differences.first.size()))
    report_.fault("  and " + std::to_string(differences.count - static_cast<int>(differences.first.size())) + " more");
  // Programming can turn a 1 into a 0 but not back; only an erase does that. Differences that all
  // go this one way therefore point to old contents, and the advice is given for a comparison with
  // a file alone.
  if (!blank && differences.only_zero_for_one) {
    report_.fault("Every difference is a bit the chip holds at 0 where the file has 1: the "
                  "chip was not erased. Erase it (velnor erase), or program without "
                  "--no-erase.");
  }
}

void ChipRun::blank() {
  const std::vector<std::uint8_t> chip = read_chip("Checking that the chip is blank");
  Differences differences;
  for (std::size_t address = 0; address < chip.size(); ++address)
    if (chip[address] != 0xFF)
      differences.add(static_cast<std::uint16_t>(address), 0xFF, chip[address]);
  // Stored even when the count is 0, so that "checked and blank" differs from "not checked".
  result_.differing = differences;
  if (differences.count == 0) return;
  show_differences(differences, true);
  throw ChipFailed(plural(differences.count, "location is", "locations are") + " not blank");
}

void ChipRun::erase() {
  report_.step("Erasing");
  board_.driver().chip_erase();
  // Looked at once the erase has returned: a signal does not cut the erase short from here, but
  // does stop what would come next.
  check_signal();
}

// Empty bytes mean no serial number, and image_for() then gives the file's bytes unchanged. To be
// called before run().
void ChipRun::set_serial(std::uint64_t address, std::vector<std::uint8_t> bytes) {
  serial_address_ = address;
  serial_bytes_ = std::move(bytes);
}

// The file's bytes over the device and, for a chip of a production run, its serial
// number; the file's own figures go into the result beside the chip's.
std::vector<std::uint8_t> ChipRun::image_for(const driver::Device& device) {
  std::vector<std::uint8_t> image = input_->device_bytes(static_cast<std::size_t>(device.size));
  if (serial_bytes_.empty()) return image;
  // Taken before the serial number is laid over the bytes, so the figures are those of the file
  // and stay the same from chip to chip.
  result_.file_checksums = image::checksums(image);
  // The address is compared first so that the subtraction cannot wrap below zero. In a device of
  // 4096 bytes, 4 bytes at 4092 just fit (4 > 4 is false), while 4 bytes at 4094 are refused (4 >
  // 2).
  if (serial_address_ >= image.size() || serial_bytes_.size() > image.size() - serial_address_) {
    throw ChipFailed("the serial number's field at " + image::address_text(serial_address_) +
                     " lies beyond the " + std::string(device.chip) + ", which ends at " +
                     image::address_text(image.size() - 1) + "; nothing was programmed");
  }
  std::copy(serial_bytes_.begin(), serial_bytes_.end(),
            image.begin() + static_cast<std::ptrdiff_t>(serial_address_));
  return image;
}

// Which part answers: port A's output latch, then RDY/BSY and the chip. A port whose
// every read is the same byte has nothing behind it that answers, or a port that does
// not turn its data lines round.
void ChipRun::check_board() {
  report_.step("Checking the board: " + std::to_string(driver::board_check_patterns.size()) +
               " test patterns through port A, RDY/BSY, the signature");
  const driver::BoardCheck check = driver::check_board(board_.driver());
  // Kept before the verdict is judged, so a board that fails still has its reads in the result.
  result_.board_check = check;
  check_signal();
  std::string port_a = "Port A:";
  // Each piece with its own +=: GCC 12 at -O3 takes "x" + std::string for an overlapping copy.
  for (const driver::PatternRead& read : check.port_a) {
    port_a += ' ';
    port_a += image::hex_digits(read.written, 2);
    // A pattern that came back changed shows both values: 55 written and 15 read gives "55>15",
    // while a good one shows as "55" alone.
    if (read.read != read.written) {
      port_a += '>';
      port_a += image::hex_digits(read.read, 2);
    }
  }
  report_.step(port_a + (check.failing_lines == 0 ? " (each read back)" : ""));
  report_.step(std::string("RDY/BSY: ") +
               (check.ready ? "high (ready)" : "low (busy, or no chip drives it)"));
  const std::string port = board_.port_text();
  // A board at fault throws BoardError. An unknown chip or an empty socket does not: the board
  // itself answered, and that is what was asked.
  switch (check.verdict) {
    case driver::BoardVerdict::no_answer:
      throw BoardError("nothing answers on " + port + ": every read gives " +
                       image::hex_digits(check.port_a.front().read, 2) +
                       " whatever was written. Check the cable and the board's power, and "
                       "that the port is in a bidirectional mode (PS/2 or ECP, in the BIOS "
                       "set-up)");
    case driver::BoardVerdict::bus_fault:
      throw BoardError("the board answers on " + port + ", but data line" +
                       (std::bitset<8>(check.failing_lines).count() == 1 ? " " : "s ") +
                       lines_text(check.failing_lines) +
                       " of port A do not follow what is written: check the cable, its "
                       "connectors and the 8255");
    case driver::BoardVerdict::chip:
    case driver::BoardVerdict::unknown_chip:
    case driver::BoardVerdict::empty_socket: break;
  }
  // As the first step of another command, only the board matters here; operate() reads and judges
  // the signature itself afterwards.
  if (request_.command != Command::check) {
    report_.step("The board answers.");
    return;
  }
  result_.signature = check.signature;
  result_.device = check.device;
  report_.step("Signature: " + (check.verdict == driver::BoardVerdict::empty_socket
                                    ? signature_text(*check.signature) + ", no chip answers"
                                    : chip_text(*check.signature)));
  // Filled in although nothing failed, because for check the verdict is the answer.
  result_.message = check.verdict == driver::BoardVerdict::chip
                        ? "the board answers and names the chip"
                    : check.verdict == driver::BoardVerdict::empty_socket
                        ? "the board answers and the socket is empty (signature " +
                              signature_text(*check.signature) + ")"
                        : "the board answers; " + chip_text(*check.signature);
}

void ChipRun::program(const driver::Device& device) {
  check_fits(*input_, device, request_, report_);
  // Built before the erase for the same reason as the check above: a serial number that does not
  // fit must be refused while the chip still has its contents.
  const std::vector<std::uint8_t> expected = image_for(device);
  result_.checksums = image::checksums(expected);
  if (request_.erase) erase();
  // Bytes the file does not give stay FF, which write_data does not program.
  image::Image& image = board_.image();
  std::copy(expected.begin(), expected.end(), image.data.begin());
  // An FF is the erased state and needs no pulse, so the figure leaves it out: the bytes 02 FF 30
  // count as 2.
  const auto programmed =
      static_cast<int>(std::count_if(expected.begin(), expected.end(), [](std::uint8_t b) { return b != 0xFF; }));
  report_.step("Programming " + plural(programmed, "byte", "bytes"));
  {
    ProgressBar bar = report_.bar(board_.clock(), size_);
    board_.driver().write_data([&](int index) {
      bar.update(index + 1);
      check_signal();
    });
  }
  // Set after the last byte, so a run stopped in the middle reports no number of bytes programmed.
  result_.bytes_programmed = programmed;
  // The order matters: verify() throws on a difference, so a chip that failed it never gets its
  // lock bits. With verify switched off, they follow the programming directly.
  if (request_.verify) verify(expected);
  if (request_.lock.any()) lock(request_.lock);
}

// Compares the whole device, not just the bytes the file gives, so expected must hold at least
// size_ bytes.
void ChipRun::verify(const std::vector<std::uint8_t>& expected) {
  const std::vector<std::uint8_t> chip = read_chip("Verifying");
  Differences differences;
  for (std::size_t address = 0; address < chip.size(); ++address)
    if (chip[address] != expected[address])
      differences.add(static_cast<std::uint16_t>(address), expected[address], chip[address]);
  result_.differing = differences;
  if (differences.count == 0) return;
  show_differences(differences, false);
  // The fast waits are the data sheet's with a small margin: a long cable or a slow
  // port can eat it where the standard milliseconds never notice.
  if (board_.driver().timing().name == driver::fast_timing.name) {
    report_.fault("These were read in the fast timing, the default; --timing standard is "
                  "slower and more tolerant of a board with long cables or a slow port.");
  }
  throw ChipFailed(plural(differences.count, "location differs", "locations differ") +
                   " from the file" + (request_.lock.any() ? "; the lock bits were not programmed" : ""));
}

void ChipRun::lock(LockBits bits) {
  driver::Driver& driver = board_.driver();
  // Bit 1 goes before bit 2 when both are asked for.
  for (const int bit : {1, 2}) {
    if (bit == 1 ? !bits.bit1 : !bits.bit2) continue;
    report_.step("Programming lock bit " + std::to_string(bit));
    driver.program_lock_bit(bit);
    // Noted bit by bit, so a signal between the two leaves the first in the result as programmed.
    result_.lock_bits.push_back(bit);
    check_signal();
  }
  driver.set_control(driver::CTRL_READ_SIGNATURE);
}

}  // namespace velnor::commands
