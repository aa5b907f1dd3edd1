#pragma once
// What one command did to one chip, as one value: the result line on standard error,
// the JSON object of --json and a production run's results log are all made from it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "driver/board_check.h"
#include "driver/devices.h"
#include "driver/driver.h"
#include "image/checksum.h"
#include "image/hex_text.h"
#include "image/file_image.h"
#include "platform/error.h"
#include "programmer/operations.h"

namespace velnor::commands {

// How a command ended; each has its exit status.
enum class Outcome {
  passed,       // 0: done
  failed,       // 1: the chip failed (differs, not blank, not ready, another signature)
  refused,      // 2: the command line or a file refused
  unusable,     // 3: the board or the port cannot be used
  interrupted,  // 128 + N: stopped by signal N
};

// An input refused by the command's own rules (data beyond the device, a question
// answered no, a log or job that does not fit): exit status 2.
class Refused : public Error {
 public:
  using Error::Error;
};

// Another run holds the log: exit status 3, as for a board another run holds.
class LogBusy : public Error {
 public:
  using Error::Error;
};

std::string_view outcome_word(Outcome outcome);  // "passed", "failed", ...
std::string_view verdict_word(driver::BoardVerdict verdict);  // "chip", "no_answer", ...

using programmer::Difference;
using programmer::Differences;
using programmer::first_few;

struct Result {
  std::string command;
  std::optional<driver::Signature> signature;
  const driver::Device* device = nullptr;
  std::string file;  // as given; "-" for standard input or output
  std::optional<image::FileFormat> format;
  // Whose figures they are, each over the device's size: the file's bytes (without a
  // production run's serial number), and the chip's as it was read back (by verify or
  // read). A chip that failed before any read-back has none: never the file's instead.
  std::optional<image::Checksums> file_checksums;
  std::optional<image::Checksums> chip_checksums;
  std::optional<int> bytes_programmed;  // bytes written (an FF is not)
  // After program's verify: how many of the bytes written do not read back as written.
  std::optional<int> bytes_not_taken;
  std::optional<Differences> differing;  // verify and blank
  bool blank_check = false;  // the differences are from the erased state, not a file
  // Whether what the chip read may be a lock's doing rather than its contents: blank,
  // read, verify and program.
  std::optional<bool> maybe_locked;
  std::vector<int> lock_bits;            // the lock bits programmed
  double seconds = 0;                    // on the board, from power-on to the release
  Outcome outcome = Outcome::passed;
  int signal = 0;       // for interrupted
  // What went wrong, for anything but passed; for check, the verdict whatever it is.
  std::string message;
  std::optional<driver::BoardCheck> board_check;  // check, and a run's first chip

  // A chip of a production run: its number in the run (from 1; 0 outside a run) and its
  // serial number.
  int chip = 0;
  std::optional<std::uint64_t> serial;
  // The serial number as its source gave it: a number as written ("0x1000" in a list),
  // bytes in hex ("0A:0B:0C:0D") where there is no number; where it came
  // from ("" for --serial's counter, "list FILE", "command CMD") and, from a list, its line.
  std::string serial_text;
  std::string serial_source;
  std::optional<long> serial_line;
  std::string board;  // the port of the chip's board, "LPT2"; empty outside a run

  // The repair bench's: the part of the chip the command worked on and the figures cover
  // (--range), the byte of --fill, and for checksum without --device each device's
  // figures.
  std::optional<programmer::AddressRange> range;
  // program --range: the parts outside it that the chip's whole erase clears and that
  // were read first and programmed back.
  std::vector<programmer::AddressRange> kept;
  std::optional<std::uint8_t> fill;
  std::vector<std::pair<const driver::Device*, image::Checksums>> device_checksums;

  int exit_status() const;
};

using image::plural;  // "1 byte", "3 bytes"

using programmer::chip_text;
using programmer::signature_text;

// The result line: "passed: AT89C4051, 3021 bytes programmed, chip and file CRC-32 ...,
// sum ..., 4.1 s", broken between its facts into lines that fit a terminal of `columns`
// (0: none, 80); without the last line end.
std::string result_line(const Result& result, int columns = 0);

// "keeps 0000H–06FFH as the chip held it", "keeps 0000H–00FFH and 0300H–07FFH as ...".
std::string kept_text(const std::vector<programmer::AddressRange>& kept);

// The figures with whose they are: "chip CRC-32 1A2B3C4D", "file CRC-32 0D3E53F7", or
// "chip and file CRC-32 1A2B3C4D" when they agree; with `sums`, each CRC followed by
// ", sum 3F2E". Empty when there are none.
std::vector<std::string> checksum_facts(const Result& result, bool sums);

// The result as --json gives it; a board check and a production run's chip add their own
// fields.
nlohmann::ordered_json result_json(const Result& result);
// The board check's reads and verdict, as result_json has them under "board_check".
nlohmann::ordered_json board_check_json(const driver::BoardCheck& check);

}  // namespace velnor::commands
