#include "commands/chip_run.h"

#include <algorithm>

#include "driver/chip_session.h"
#include "image/checksum.h"
#include "image/hex_text.h"
#include "image/image.h"

namespace velnor::commands {

namespace {

std::string count_text(int count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string article(std::string_view chip) { return "an " + std::string(chip); }

}  // namespace

void check_fits(const image::FileImage& input, const driver::Device& device,
                const Request& request, const Reporter& report) {
  const auto size = static_cast<std::size_t>(device.size);
  const std::size_t beyond = input.given_from(size);
  if (beyond == 0) return;
  if (request.truncate) {
    // The one wording of the suite's loads for the data a device leaves out.
    image::HexLoadReport left_out;
    left_out.stored_beyond_device = beyond;
    report.fault("Warning: " + image::load_warning(left_out, device.size, device.chip) +
                 " (--truncate).");
    return;
  }
  throw Refused(request.file + ": " + count_text(static_cast<int>(beyond), "data byte lies", "data bytes lie") +
                " at or above " + std::to_string(device.size) + ", the size of the " +
                std::string(device.chip) +
                ": nothing was programmed. Give --truncate to leave them out.");
}

ChipRun::ChipRun(BoardSession& board, const Request& request, const image::FileImage* input,
                 Console& console, const Reporter& report, Result& result)
    : board_(board), request_(request), input_(input), console_(console), report_(report),
      result_(result) {}

void ChipRun::prompt(std::string_view text) {
  console_.err(std::string(text) + "\n");
  console_.read_key();
}

void ChipRun::check_signal() const {
  if (const int signal = console_.pending_signal(); signal != 0) throw Stop(signal);
}

void ChipRun::run() {
  if (!request_.yes) {
    prompt(power_off_prompt);
    prompt(power_on_prompt);
  }
  check_signal();
  platform::Clock& clock = board_.clock();
  const auto start = clock.now();
  const auto note_time = [&] {
    result_.seconds = std::chrono::duration<double>(clock.now() - start).count();
  };
  driver::ChipSession chip(board_.driver());
  powered_ = true;
  try {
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
  if (request_.command == Command::id) return identify();
  const driver::Device& device = check_signature();
  result_.device = &device;
  size_ = device.size;
  board_.image().byte_count = device.size;
  switch (request_.command) {
    case Command::blank: return blank();
    case Command::erase: return erase();
    case Command::program: return program(device);
    case Command::verify: {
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
    case Command::id: break;
  }
}

driver::Signature ChipRun::read_signature() {
  const driver::Signature signature = board_.driver().read_signature();
  result_.signature = signature;
  report_.step("Signature: " + chip_text(signature));
  check_signal();
  return signature;
}

void ChipRun::identify() {
  const driver::Signature signature = read_signature();
  const driver::Device* found = driver::device_by_signature(signature.byte0, signature.byte1);
  result_.device = request_.device != nullptr ? request_.device : found;
  if (found == nullptr) throw ChipFailed(chip_text(signature));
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
    throw ChipFailed(chip_text(signature) + "; stopped before any erase or program (--device "
                     "and --force together go on regardless)");
  }
  if (found == named) return *named;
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
  return *named;
}

std::vector<std::uint8_t> ChipRun::read_chip(std::string_view step) {
  report_.step(step);
  {
    ProgressBar bar = report_.bar(board_.clock(), size_);
    board_.driver().read_data([&](int index) {
      bar.update(index + 1);
      check_signal();
    });
  }
  const auto& data = board_.image().data;
  return {data.begin(), data.begin() + size_};
}

void ChipRun::show_differences(const Differences& differences, bool blank) const {
  for (const Difference& d : differences.first) {
    std::string line = "  " + image::address_text(d.address);
    if (!blank) line += "  file " + image::hex_digits(d.expected, 2);
    line += "  chip " + image::hex_digits(d.chip, 2);
    report_.fault(line);
  }
  if (differences.count > static_cast<int>(differences.first.size()))
    report_.fault("  and " + std::to_string(differences.count - static_cast<int>(differences.first.size())) + " more");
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
  result_.differing = differences;
  if (differences.count == 0) return;
  show_differences(differences, true);
  throw ChipFailed(count_text(differences.count, "location is", "locations are") + " not blank");
}

void ChipRun::erase() {
  report_.step("Erasing");
  board_.driver().chip_erase();
  check_signal();
}

void ChipRun::program(const driver::Device& device) {
  check_fits(*input_, device, request_, report_);
  const std::vector<std::uint8_t> expected = input_->device_bytes(static_cast<std::size_t>(size_));
  result_.checksums = image::checksums(expected);
  if (request_.erase) erase();
  // Bytes the file does not give stay FF, which write_data does not program.
  image::Image& image = board_.image();
  std::copy(expected.begin(), expected.end(), image.data.begin());
  const auto programmed =
      static_cast<int>(std::count_if(expected.begin(), expected.end(), [](std::uint8_t b) { return b != 0xFF; }));
  report_.step("Programming " + count_text(programmed, "byte", "bytes"));
  {
    ProgressBar bar = report_.bar(board_.clock(), size_);
    board_.driver().write_data([&](int index) {
      bar.update(index + 1);
      check_signal();
    });
  }
  result_.bytes_programmed = programmed;
  if (request_.verify) verify(expected);
  if (request_.lock.any()) lock(request_.lock);
}

void ChipRun::verify(const std::vector<std::uint8_t>& expected) {
  const std::vector<std::uint8_t> chip = read_chip("Verifying");
  Differences differences;
  for (std::size_t address = 0; address < chip.size(); ++address)
    if (chip[address] != expected[address])
      differences.add(static_cast<std::uint16_t>(address), expected[address], chip[address]);
  result_.differing = differences;
  if (differences.count == 0) return;
  show_differences(differences, false);
  throw ChipFailed(count_text(differences.count, "location differs", "locations differ") +
                   " from the file" + (request_.lock.any() ? "; the lock bits were not programmed" : ""));
}

void ChipRun::lock(LockBits bits) {
  driver::Driver& driver = board_.driver();
  for (const int bit : {1, 2}) {
    if (bit == 1 ? !bits.bit1 : !bits.bit2) continue;
    report_.step("Programming lock bit " + std::to_string(bit));
    driver.program_lock_bit(bit);
    result_.lock_bits.push_back(bit);
    check_signal();
  }
  driver.set_control(driver::CTRL_READ_SIGNATURE);
}

}  // namespace velnor::commands
