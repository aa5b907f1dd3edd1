#include "quillet/quillet.h"

#include <cctype>
#include <cstdio>
#include <exception>
#include <span>
#include <utility>

#include "image/hex.h"
#include "image/hex_file.h"
#include "platform/error.h"
#include "platform/escaped_name.h"
#include "programmer/operations.h"

namespace velnor::quillet {

namespace {

// "device =1,2 or 4 (1=1051, 2=2051, 4=4051)": the digits and names of the device table.
std::string device_usage_line() {
  std::string line = "\n\rdevice =";
  line += driver::device_list(
      [](const driver::Device& d) { return std::string(1, d.digit); }, ",", " or ");
  line += " (";
  line += driver::device_list(
      [](const driver::Device& d) {
        std::string pair(1, d.digit);
        pair += '=';
        pair += d.name;
        return pair;
      },
      ", ", ", ");
  line += ")";
  return line;
}

char first_char(const std::string& word) { return word.empty() ? '\0' : word.front(); }

constexpr programmer::Remedies remedies{"run velnor and select the other port.",
                                        "Run velnor and select the port."};

}  // namespace

BatchedIo::~BatchedIo() {
  try {
    flush();
  } catch (...) {
    // A console that fails at the end loses the last counter, and nothing else.
  }
}

void BatchedIo::print(std::string_view text) {
  if (held_.empty()) {
    inner_.print(text);
    return;
  }
  held_ += text;
  flush();
}

void BatchedIo::out(std::string_view text) {
  flush();
  inner_.out(text);
}

void BatchedIo::clear() {
  flush();
  inner_.clear();
}

void BatchedIo::wait_key() {
  flush();
  inner_.wait_key();
}

void BatchedIo::counter(std::string_view text, std::chrono::nanoseconds now) {
  held_ += text;
  if (counted_ && now - *counted_ < counter_interval) return;
  counted_ = now;
  flush();
}

void BatchedIo::flush() {
  if (held_.empty()) return;
  const std::string text = std::move(held_);
  held_.clear();
  inner_.print(text);
}

Quillet::Quillet(QuilletIo& console, BoardMaker make_board, PendingSignal pending,
                 std::filesystem::path config)
    : console_(console),
      make_board_(std::move(make_board)),
      pending_(std::move(pending)),
      config_(std::move(config)) {}

int Quillet::main(const std::vector<std::string>& args) {
  try {
    const int status = run(args);
    console_.flush();
    return status;
  } catch (const Stop& stop) {
    console_.print(chip_powered_ ? "\n\rStopped. The chip was released: turn the power off "
                                   "and remove the device from the socket.\n\r"
                                 : "\n\rStopped.\n\r");
    return 128 + stop.signal_number();
  } catch (...) {
    console_.flush();  // ahead of what the caller says of the failure
    throw;
  }
}

void Quillet::message() {
  console_.print("\n\r\n\rCorrect syntax for this program is");
  console_.print("\n\r\n\rquillet filename device lock_bits \n\r");
  console_.print("\n\rWhere filename =[drive:][path]filename (no extension)");
  console_.print(device_usage_line());
  console_.print("\n\rlock_bits 'l' to write them or 'n' not to write them\n\r");
}

std::string Quillet::fnames(std::string_view original) {
  // Any length: the name may carry a whole path, as the usage text invites.
  std::string rfile(original);
  rfile += ".hex";
  std::string line = "\n";  // with +=: GCC 12 at -O3 warns of "\n" + std::string
  line += platform::escaped_name(rfile);
  console_.out(line);
  return rfile;
}

bool Quillet::read_hex_file(std::string_view original) {
  const std::string rfile = fnames(original);
  std::unique_ptr<std::istream> readfile;
  try {
    // A pipe of that name may keep the open waiting: a stop still ends the run as a stop.
    readfile = image::open_for_reading(rfile, {.pending_stop = pending_});
  } catch (const FileError& refused) {
    console_.out("\nSource file not found\n");
    // "Not found" covers every cause; the system's reason tells which.
    report_failure(platform::escaped_name(rfile) + ": " + refused.what());
    return false;
  }
  const auto size = static_cast<std::size_t>(device_->size);
  image_.clear_data(size);
  image::HexLoadReport report;
  try {
    report = image::hex_to_bin(image_, *readfile,
                               {size, static_cast<std::size_t>(driver::largest_size)});
  } catch (const Error& refused) {  // the reader's refusal, or a read error part way
    report_failure(platform::escaped_name(rfile) + ": " + refused.what());
    return false;
  }
  // Bytes that would silently be missing from the chip, or not where the file meant them:
  // said before erasing.
  if (const std::string warning = image::load_warning(report, device_->size, device_->chip);
      !warning.empty())
    console_.print("\n\r" + warning + ".");
  // The run goes on as ever (erase, program nothing, verify), but not without a word.
  if (report.data_bytes == 0)
    console_.print("\n\r" + platform::escaped_name(rfile) + " gives no data bytes: the chip is left erased.");
  beyond_device_ = report.beyond_device() > 0;
  return true;
}

int Quillet::run(const std::vector<std::string>& args) {
  console_.clear();
  if (args.size() != 4) {
    message();
    return 1;
  }
  device_ = driver::device_by_digit(first_char(args[2]));
  if (device_ == nullptr) {
    message();
    return 1;
  }
  const char lock = first_char(args[3]);
  if (lock != 'l' && lock != 'n') {
    message();
    return 1;
  }
  // Read before the board is made, so that a run without a configuration file makes no
  // board and touches no port.
  const platform::PortChoice choice = platform::determineport({config_});
  if (choice.config_missing) {
    determineport_report(choice);
    return 1;  // nothing was programmed: no script may take this for success
  }
  return run_with_board(choice, args[1], lock);
}

int Quillet::run_with_board(const platform::PortChoice& choice, const std::string& name,
                            char lock) {
  try {
    programmer_.emplace(make_board_(), *timing_);
  } catch (const BoardError& refused) {
    report_failure(refused.what());
    return 1;
  }
  int status = 1;
  try {
    status = operate(choice, name, lock);
  } catch (const Stop&) {
    finish_board();
    throw;
  }
  // The board's end of run can fail too (the simulated chip's state file): that is no
  // success, whatever the chip said.
  if (!finish_board()) status = 1;
  return status;
}

bool Quillet::finish_board() {
  try {
    programmer_->board().finish();
    return true;
  } catch (const std::exception& failed) {
    report_failure(failed.what());
    return false;
  }
}

int Quillet::operate(const platform::PortChoice& choice, const std::string& name, char lock) {
  try {
    determineport_report(choice);
    programmer_->open(choice, remedies);
    check_signal();
    console_.print("\n\rATMEL 89CX051 Programmer V3.0");
    console_.print("\n\rUpdated 21 April 2000");
  } catch (const Error& failed) {
    report_failure(failed.what());
    return 1;
  }
  return with_chip(name, lock);
}

void Quillet::power_prompt(programmer::PowerPrompt prompt) {
  console_.print(programmer::console_prompt(prompt));
  if (prompt != programmer::PowerPrompt::remove) console_.wait_key();
}

// From init_programmer on, every way out but a stop releases the chip and ends with the
// power-down prompt: the user has switched the board on.
int Quillet::with_chip(const std::string& name, char lock) {
  int status = 1;
  try {
    programmer::Session chip(*programmer_, *this);
    chip_powered_ = true;
    check_signal();
    if (read_hex_file(name)) {
      check_signal();
      status = program_chip(lock);
    }
    chip.end();
  } catch (const Error& failed) {
    // The chip's session has ended on the way here, as far as the port allowed.
    report_failure(failed.what());
    status = 1;
  }
  closing_prompt();
  return status;
}

void Quillet::determineport_report(const platform::PortChoice& choice) {
  if (choice.config_missing) {
    console_.print("\n\rUnable to find configuration file!");
    if (!choice.missing_reason.empty())
      console_.print("\n\r" + config_.filename().string() + ": " + choice.missing_reason + ".");
    console_.print("\n\rRun VELNOR.EXE and select port to create a configuration file.");
    console_.print("\n\rPress any key to continue.");
    console_.wait_key();
  } else if (choice.lpt) {
    console_.print("\n\rUsing " + platform::lpt_name(*choice.lpt) + ":");
  }
}

int Quillet::program_chip(char lock) {
  const driver::ProgressHook hook = [this](int index) { progress(index); };
  const auto bytes = image_.bytes(static_cast<std::size_t>(device_->size));
  programmer::Operations chip(*programmer_, *this);
  try {
    console_.print("\r\n\nErasing\r\n");
    chip.erase();
    console_.print("\r\n\nProgramming\r\n");
    chip.program(bytes, hook);
    console_.print("\n\rVerifying\n\r");
    const programmer::Differences verified = chip.verify(bytes, hook);
    if (verified.count != 0) {
      console_.print("\n\rThere are " + std::to_string(verified.count) +
                     " locations that do not verify.");
    } else {
      console_.print("\n\rAll locations verify OK.");
    }
    if (lock == 'l') {
      try {
        chip.write_lock_bits(
            [this](int bit) {
              if (bit == 1) console_.print("\n\rWriting lock bits");
              return true;
            },
            &verified);
      } catch (const programmer::NotVerified&) {
        console_.print("\n\rLock bits not written: the chip does not verify.");
      }
    }
    // Data beyond the device is not in the chip, however well the rest verified.
    return verified.count == 0 && !beyond_device_ ? 0 : 1;
  } catch (const driver::NotReadyError& stuck) {
    std::string what = stuck.what();
    what.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(what.front())));
    console_.print("\n\r" + what + ". Check the device in the socket and the board's power.");
  }
  return 1;
}

void Quillet::closing_prompt() {
  power_prompt(programmer::PowerPrompt::remove);
  console_.print("\n\n\n\n\n\r");
  console_.print(credit());
  console_.wait_key();
  // The screen is left as it is: the run's verdict stays on the terminal after the end.
}

void Quillet::progress(int index) {
  char counter[16];
  std::snprintf(counter, sizeof counter, "\r%d", index);
  console_.counter(counter, programmer_->clock().now());
  check_signal();
}

void Quillet::check_signal() {
  if (const int signal = pending_ ? pending_() : 0; signal != 0) throw Stop(signal);
}

void Quillet::report_failure(std::string_view what) {
  console_.print("\n\r");
  console_.print(what);
  console_.print("\n\r");
}

}  // namespace velnor::quillet
