#pragma once
// A production run's results log: one row per chip, CSV with a header or JSON Lines
// (a name ending in .jsonl), appended and synced to the disk before the next chip, never
// rewritten.
//
// The log is the one file the suite writes in place: rows are added at its end, so it
// cannot be made whole beside itself and renamed. Nothing already in it is ever
// truncated or changed: a new row starts on a line of its own, after whatever an earlier
// run left half-written, and a line that is not a whole row stays as it is. A log that
// is a symbolic link is appended to the file it points to, as a shell's >> does; the link
// stays. A file its mode does not let the user write is refused (for root, one that
// nobody may write), as every file the suite replaces is.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "commands/result.h"
#include "commands/serial.h"
#include "image/file_image.h"
#include "platform/error.h"

namespace velnor::commands {

// Another run holds the log: exit status 3, as for a board another run holds.
class LogBusy : public Error {
 public:
  using Error::Error;
};

// A row's columns in order: the CSV header and the keys of a JSON Lines row.
inline constexpr std::array<std::string_view, 14> log_columns{
    "time",   "chip",         "file",   "file_crc32", "chip_crc32", "device",  "signature",
    "serial", "serial_field", "result", "differing",  "lock_bits",  "seconds", "fault"};
// The column a log of the previous version has where chip_crc32 is now: the image's
// CRC-32, which a passed chip's read-back agrees with. Such a log is read and appended
// to as it is, its header unchanged.
inline constexpr std::size_t chip_crc32_column = 4;
inline constexpr std::string_view old_chip_crc32_name = "crc32";

// The time now in UTC, ISO 8601: "2026-12-24T21:02:14Z".
std::string utc_time_now();

// One chip's row from its result: each column's value, null where it has none.
nlohmann::ordered_json log_row(const Result& result, const std::string& time,
                               const std::optional<SerialField>& field);

// A row as a CSV line with its line end: RFC 4180 quoting, lock bits "1 2".
std::string csv_line(const nlohmann::ordered_json& row);

// What resumption needs of a row already in the log.
struct PastChip {
  std::string result;
  std::string device;  // "AT89C4051"
  std::string file_crc32;
  std::string serial_field;
  std::optional<std::uint64_t> serial;
};

// The highest serial number the log gives a passed chip of `field` and of the file
// `input` is (by its CRC-32 over the row's device); nothing when there is none.
std::optional<std::uint64_t> last_passed_serial(const std::vector<PastChip>& past,
                                                const SerialField& field,
                                                const image::FileImage& input);

class ResultsLog {
 public:
  // Opens `path` for appending, or makes it; claims it for this run; reads the rows it
  // holds; and writes a new CSV log's header, synced. Throws Refused (exit 2) saying
  // what is wrong (a missing folder, a file that is not a log, one that cannot be
  // written) and LogBusy when another run holds it.
  explicit ResultsLog(std::string path);
  ~ResultsLog();
  ResultsLog(const ResultsLog&) = delete;
  ResultsLog& operator=(const ResultsLog&) = delete;

  const std::string& path() const { return path_; }
  bool json_lines() const { return json_lines_; }
  // The whole rows the log held when it was opened.
  const std::vector<PastChip>& past() const { return past_; }
  // Lines of it that are not whole rows (cut short by a full disk, say), left as they are.
  int broken_lines() const { return broken_lines_; }

  // `row` at the end of the log, synced to the disk; throws FileError with the reason.
  void append(const nlohmann::ordered_json& row);

 private:
  void read_rows();
  void take_csv(const std::string& text);
  void take_json_lines(const std::string& text);
  void write_all(std::string_view bytes);

  std::string path_;
  bool json_lines_ = false;
  int fd_ = -1;
  bool new_line_first_ = false;  // the log ends inside a line: start on a line of its own
  std::vector<PastChip> past_;
  int broken_lines_ = 0;
};

}  // namespace velnor::commands
