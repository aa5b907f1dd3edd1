#include "commands/chip/chip_run.h"

#include <algorithm>

#include "commands/chip/file_over_device.h"
#include "commands/chip/commands.h"
#include "commands/chip/json_value.h"
#include "commands/chip/listing.h"
#include "commands/cli/range.h"
#include "image/checksum.h"
#include "image/hex_text.h"
#include "image/image.h"
#include "platform/escaped_name.h"

namespace velnor::commands {

namespace {

constexpr std::string_view blank_or_read_protected =
    "Every location reads FF: the chip is blank, or read-protected by lock bit 2.";
constexpr std::string_view may_be_locked =
    "The chip may be locked (lock bit 1 or 2): erase it to clear the lock bits.";

// The causes a short listing names too, for they say what was done wrong: the chip was
// not programmed there (or reads FF for lock bit 2), or was not erased.
bool names_a_cause(programmer::Cause cause) {
  return cause == programmer::Cause::not_programmed || cause == programmer::Cause::not_erased;
}

}  // namespace

ChipRun::ChipRun(programmer::Programmer& board, const Request& request, const image::FileImage* input,
                 CommandIo& console, const Reporter& report, Result& result)
    : board_(board), request_(request), input_(input), console_(console), report_(report),
      result_(result) {}

void ChipRun::power_prompt(programmer::PowerPrompt prompt) {
  if (request_.yes) return;
  const std::string_view text = programmer::prompt_text(prompt);
  const int number = events_->prompt(text, {"any"});
  console_.err(std::string(text) + "\n");
  const int key = console_.read_key();
  events_->answer(number, key, console_.key_from());
}

void ChipRun::check_signal() const {
  if (const int signal = console_.pending_signal(); signal != 0) throw Stop(signal);
}

void ChipRun::run() {
  const auto note_time = [&] {
    result_.seconds = std::chrono::duration<double>(board_.clock().now() - start_).count();
  };
  events_->chip_start(result_.chip,
                      !result_.serial_text.empty() ? nlohmann::ordered_json(result_.serial_text)
                                                   : or_null(result_.serial, [](std::uint64_t n) { return n; }));
  programmer::Session chip(board_, *this);
  powered_ = true;
  try {
    if (check_board_first_) check_board(false);
    worked_on_ = true;
    operate();
  } catch (...) {
    chip.end_quietly();
    note_time();
    throw;
  }
  chip.end();
  note_time();
}

void ChipRun::operate() {
  const CommandSteps& steps = *request_.command->steps;
  if (steps.on_socket != nullptr) return steps.on_socket(*this);
  const driver::Device& device = check_signature();
  result_.device = &device;
  size_ = device.size;
  result_.range = request_.range;
  result_.fill = request_.fill;
  check_range(request_, device, steps.untouched);
  range_ = range_or_whole(request_, static_cast<std::size_t>(size_));
  steps.on_device(*this, device);
}

void ChipRun::verify_file(const driver::Device& device) {
  check_fits(*input_, device, request_, report_);
  const FileOverDevice file = file_over_device(*input_, static_cast<std::size_t>(size_), request_);
  result_.file_checksums = file.checksums;
  verify(file.image, range_, false);
}

void ChipRun::read_whole() {
  chip_bytes_ = read_chip("Reading");
  result_.chip_checksums = image::checksums(chip_bytes_);
  result_.maybe_locked = programmer::every_byte_erased(chip_bytes_);
  // The file would be no image of the chip's code, and programmed, would clone nothing.
  if (*result_.maybe_locked) {
    report_.fault("Warning: every location reads FF: the chip is blank, or read-protected "
                  "by lock bit 2, so " +
                  (request_.file == "-" ? std::string("standard output")
                                        : platform::escaped_name(request_.file)) +
                  " may hold no image of its code.");
  }
}

// The chip's part for the hex view and, beside a file, where the two differ; the view
// comes once the chip is released, so a difference is not thrown here.
void ChipRun::dump(const driver::Device& device) {
  chip_bytes_ = read_chip("Reading");
  result_.chip_checksums = image::checksums(chip_bytes_);
  if (input_ == nullptr) return;
  check_fits(*input_, device, request_, report_);
  const FileOverDevice file = file_over_device(*input_, static_cast<std::size_t>(size_), request_);
  file_bytes_.assign(file.part_bytes().begin(), file.part_bytes().end());
  result_.file_checksums = file.checksums;
  result_.differing = programmer::compare(chip_bytes_, file_bytes_, range_.start,
                                          keep());
}

driver::Signature ChipRun::read_signature() {
  const PhaseEvents phase(*events_, Phase::signature);
  const driver::Signature signature = operations_.read_signature();
  result_.signature = signature;
  report_.step("Signature: " + chip_text(signature));
  check_signal();
  operations_.check_board_answers(signature);
  return signature;
}

void ChipRun::identify() {
  const driver::Signature signature = read_signature();
  const driver::Device* found = driver::device_by_signature(signature.byte0, signature.byte1);
  result_.device = request_.device != nullptr ? request_.device : found;
  if (found == nullptr) throw ChipFailed(chip_text(signature));
  if (request_.device != nullptr && found != request_.device)
    throw ChipFailed(programmer::not_the_named_chip(*found, *request_.device));
}

const driver::Device& ChipRun::check_signature() {
  std::string warning;
  const driver::Device& device =
      programmer::check_device(read_signature(), request_.device, request_.force, warning);
  if (!warning.empty()) report_.fault(warning);
  return device;
}

std::vector<std::uint8_t> ChipRun::read_chip(std::string_view step) {
  const PhaseEvents phase(*events_, Phase::read);
  report_.step(step);
  ProgressBar bar = this->bar(static_cast<int>(range_.end()));
  return operations_.read(range_, bar_hook(bar));
}

void ChipRun::show_differences(const programmer::Differences& differences, bool blank) const {
  if (request_.listing) {
    for (const std::string& line : listing_lines(differences, blank)) report_.fault(line);
    if (!blank) {
      report_.fault(plural(differences.count, "differing location", "differing locations") +
                    " in " +
                    plural(static_cast<long long>(differences.runs.size()), "run", "runs") +
                    ". " + cause_text(differences.cause()));
    }
    return;
  }
  for (const programmer::Difference& d : differences.first) {
    std::string line = "  " + image::address_text(d.address);
    if (!blank) line += "  file " + image::hex_digits(d.expected, 2);
    line += "  chip " + image::hex_digits(d.chip, 2);
    report_.fault(line);
  }
  if (differences.count > static_cast<int>(differences.first.size()))
    report_.fault("  and " + std::to_string(differences.count - static_cast<int>(differences.first.size())) + " more");
  if (!blank && names_a_cause(differences.cause())) report_.fault(cause_text(differences.cause()));
}

void ChipRun::blank() {
  const PhaseEvents phase(*events_, Phase::blank);
  report_.step("Checking that the chip is blank");
  programmer::Differences differences;
  {
    ProgressBar bar = this->bar(static_cast<int>(range_.end()));
    differences = operations_.blank_check(range_, keep(), bar_hook(bar));
  }
  result_.differing = differences;
  result_.blank_check = true;
  result_.maybe_locked = differences.count == 0;
  if (differences.count == 0) return report_.step(blank_or_read_protected);
  show_differences(differences, true);
  throw ChipFailed(plural(differences.count, "location is", "locations are") + " not blank");
}

void ChipRun::erase() {
  const PhaseEvents phase(*events_, Phase::erase);
  report_.step("Erasing");
  operations_.erase();
}

void ChipRun::set_serial(std::uint64_t address, std::vector<std::uint8_t> bytes) {
  serial_address_ = address;
  serial_bytes_ = std::move(bytes);
}

// The file's bytes over the device and, for a chip of a production run, its serial
// number; the file's own figures, without the number, go into the result.
std::vector<std::uint8_t> ChipRun::image_for(const driver::Device& device) {
  FileOverDevice file = file_over_device(*input_, static_cast<std::size_t>(device.size), request_);
  result_.file_checksums = file.checksums;
  std::vector<std::uint8_t> image = std::move(file.image);
  if (serial_bytes_.empty()) return image;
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
void ChipRun::check_board(bool asked) {
  const PhaseEvents phase(*events_, Phase::board_check);
  report_.step("Checking the board: " + std::to_string(driver::board_check_patterns.size()) +
               " test patterns through port A, RDY/BSY, the signature");
  const driver::BoardCheck check = driver::check_board(board_.driver());
  result_.board_check = check;
  check_signal();
  std::string port_a = "Port A:";
  for (const driver::PatternRead& read : check.port_a) {
    port_a += ' ';
    port_a += image::hex_digits(read.written, 2);
    if (read.read != read.written) {
      port_a += '>';
      port_a += image::hex_digits(read.read, 2);
    }
  }
  report_.step(port_a + (check.failing_lines == 0 ? " (each read back)" : ""));
  // With nothing answering on the port its lines float high: RDY/BSY is no reading then.
  report_.step(std::string("RDY/BSY: ") +
               (check.verdict == driver::BoardVerdict::no_answer
                    ? (check.ready ? "high, as a line nothing drives floats: no reading"
                                   : "low, but nothing answers on the port: no reading")
                : check.ready ? "high (ready)"
                              : "low (busy, or no chip drives it)"));
  if (const std::string fault = programmer::board_fault(check, board_.port_text());
      !fault.empty())
    throw BoardError(fault);
  if (!asked) {
    report_.step("The board answers.");
    return;
  }
  result_.signature = check.signature;
  result_.device = check.device;
  report_.step("Signature: " + (check.verdict == driver::BoardVerdict::empty_socket
                                    ? signature_text(*check.signature) + ", no chip answers"
                                    : chip_text(*check.signature)));
  result_.message = check.verdict == driver::BoardVerdict::chip
                        ? "the board answers and names the chip"
                    : check.verdict == driver::BoardVerdict::empty_socket
                        ? "the board answers and the socket is empty (signature " +
                              signature_text(*check.signature) + ")"
                        : "the board answers; " + chip_text(*check.signature);
}

void ChipRun::program(const driver::Device& device) {
  check_fits(*input_, device, request_, report_);
  std::vector<std::uint8_t> expected = image_for(device);
  warn_outside_range();
  // The erase clears the whole chip: a range programmed after it keeps the rest only if
  // that is read first and programmed back, and verified with it.
  programmer::AddressRange verified = range_;
  if (request_.range && request_.erase) {
    result_.kept = programmer::outside(range_, expected.size());
    if (!result_.kept.empty()) {
      const PhaseEvents phase(*events_, Phase::read);
      report_.step("Reading the chip, as the erase clears all of it: program " +
                   kept_text(result_.kept));
      ProgressBar bar = this->bar(static_cast<int>(result_.kept.back().end()));
      operations_.keep_outside(expected, range_, bar_hook(bar));
      verified = {0, expected.size()};
    }
  }
  if (request_.erase) erase();
  // Bytes the file does not give stay FF, which are not programmed; the bar counts the
  // ones the step says it programs.
  const int programmed = programmer::bytes_to_program(expected);
  {
    const PhaseEvents phase(*events_, Phase::program);
    report_.step("Programming " + plural(programmed, "byte", "bytes"));
    ProgressBar bar = this->bar(programmed);
    int written = 0;
    result_.bytes_programmed = operations_.program(expected, [&](int index) {
      const auto at = static_cast<std::size_t>(index);
      if (at < expected.size() && expected[at] != 0xFF) ++written;
      bar.update(written);
      check_signal();
    });
  }
  if (request_.verify) verify(expected, verified, true);
  if (request_.lock.any()) lock(request_.lock);
}

void ChipRun::verify(const std::vector<std::uint8_t>& expected, programmer::AddressRange checked,
                     bool programmed) {
  const PhaseEvents phase(*events_, Phase::verify);
  report_.step("Verifying");
  programmer::Differences differences;
  {
    ProgressBar bar = this->bar(static_cast<int>(checked.end()));
    std::vector<std::uint8_t> chip;
    differences = operations_.verify(expected, checked, keep(), bar_hook(bar), &chip);
    // The chip's figures are over the part worked on, as the file's are.
    result_.chip_checksums = image::checksums(
        std::span(chip).subspan(range_.start - checked.start, range_.size));
  }
  result_.differing = differences;
  if (programmed) result_.bytes_not_taken = differences.not_taken;
  // After an erase no lock bit is left; without one, bytes that never took or read FF
  // may be a lock's doing.
  const bool programmed_over = programmed && !request_.erase;
  result_.maybe_locked = !programmed     ? differences.every_chip_ff
                         : programmed_over ? differences.some_did_not_take()
                                           : false;
  if (differences.count == 0) return;
  show_differences(differences, false);
  if (*result_.maybe_locked) report_.fault(may_be_locked);
  // The fast waits are the data sheet's with a small margin: a long cable or a slow
  // port can eat it where the standard milliseconds never notice. Where a cause was just
  // named, the pace would point the user the wrong way.
  if (!*result_.maybe_locked && !names_a_cause(differences.cause()) &&
      board_.driver().timing().name == driver::fast_timing.name) {
    report_.fault("These were read in the fast timing, the default; --timing standard is "
                  "slower and more tolerant of a board with long cables or a slow port.");
  }
  throw ChipFailed(plural(differences.count, "location differs", "locations differ") +
                   " from the file" + (request_.lock.any() ? "; the lock bits were not programmed" : ""));
}

// A range programs its part alone: what the file gives elsewhere is left out, said once.
void ChipRun::warn_outside_range() const {
  if (!request_.range) return;
  long long outside = 0;
  for (std::size_t a = 0; a < static_cast<std::size_t>(size_); ++a)
    if ((a < range_.start || a >= range_.end()) && input_->given(a)) ++outside;
  if (outside == 0) return;
  report_.fault("Warning: " + request_.file + ": " +
                plural(outside, "data byte lies", "data bytes lie") + " outside --range " +
                range_text(range_) + ": they are not programmed.");
}

void ChipRun::lock(LockBits bits) {
  const PhaseEvents phase(*events_, Phase::lock);
  const programmer::Differences* verified = result_.differing ? &*result_.differing : nullptr;
  operations_.write_lock_bits(
      [&](int bit) {
        if (bit == 1 ? !bits.bit1 : !bits.bit2) return false;
        report_.step("Programming lock bit " + std::to_string(bit));
        return true;
      },
      result_.lock_bits, verified);
}

driver::ProgressHook ChipRun::bar_hook(ProgressBar& bar) const {
  return [this, &bar](int index) {
    bar.update(index + 1);
    check_signal();
  };
}

}  // namespace velnor::commands
