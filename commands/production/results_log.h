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
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "commands/chip/result.h"
#include "commands/cli/command_line.h"
#include "commands/cli/serial.h"
#include "image/file_image.h"
#include "platform/error.h"

namespace velnor::commands {

// A row's columns in order, the CSV header and the keys of a JSON Lines row: the names of
// the table of columns in results_log.cpp, which says how each value is taken.
extern const std::span<const std::string_view> log_columns;
// The columns of the logs of earlier versions, each the first so many of log_columns:
// 14 before serial sources, jobs and several boards, 19 before the run. Such a CSV log
// keeps its header, and its new rows have those columns alone. Drawn from the table of
// columns too: a version's first new column says so there.
extern const std::span<const std::size_t> earlier_log_columns;
// The column a log of the previous version has where chip_crc32 is now: the image's
// CRC-32, which a passed chip's read-back agrees with. Such a log is read and appended
// to as it is, its header unchanged.
inline constexpr std::size_t chip_crc32_column = 4;

// Where `name` stands among log_columns.
std::size_t column_index(std::string_view name);
inline constexpr std::string_view old_chip_crc32_name = "crc32";

// The longest line a log may hold: far more than any row (a file name is at most
// PATH_MAX), so that a damaged log is refused, not read into memory whole.
inline constexpr std::size_t max_log_line = std::size_t{1} << 20;

// The time now in UTC, ISO 8601: "2026-12-24T21:02:14Z".
std::string utc_time_now();
// The id of a run that starts now, unique on the station: its time and its process,
// "2027-01-04T12:00:00Z pid 4242". The log's run column.
std::string run_id();

// What a row takes from its run, not its chip: the run's request (--serial's field, the
// job's CRC-32 ...), its id and the job as the log names it. The request outlives the rows.
struct RunFacts {
  const RunOptions& request;
  std::string run;
  std::string job;
};

// One chip's row from its result and its run: each column's value, null where it has none.
nlohmann::ordered_json log_row(const Result& result, const std::string& time,
                               const RunFacts& run);
// The row that claims `result`'s serial number before its chip is touched: result
// "started", with the file's figures and the device as far as they are known then (none
// before the chip is found, without --device: the result row gives them).
nlohmann::ordered_json claim_row(const Result& result, const std::string& time,
                                 const RunFacts& run);

// A row as a CSV line with its line end: RFC 4180 quoting, lock bits "1 2". A line end
// in a value (a file's name may hold one) is written as a space: a row is one line, so
// that a row an earlier run left cut short can never swallow the rows after it. The
// first `columns` of log_columns (a log of an earlier version has fewer).
std::string csv_line(const nlohmann::ordered_json& row,
                     std::size_t columns = log_columns.size());

// A row's columns (log_columns) as the texts a CSV log holds: a line end in a value as a
// space, lock bits "1 2", nothing for null.
std::vector<std::string> row_cells(const nlohmann::ordered_json& row);

// One line of a CSV log split into its fields, RFC 4180 within the line; `open_quote`
// says that it ended inside a quoted field, cut short.
struct CsvLine {
  std::vector<std::string> fields;
  bool open_quote = false;
};
CsvLine csv_fields(std::string_view line);

// What resumption needs of a row already in the log, whole or cut short (by a full disk,
// a crash): the columns as far as they came. A column the row did not reach, or reached
// only in part, is not `whole`; a cut serial number may be its first digits only. The
// texts are views into the line or the reader that gave the row, good while it is handled.
struct PastRow {
  struct Column {
    std::string_view text;
    bool whole = false;
  };
  bool whole = false;
  Column file_crc32;
  Column serial_field;
  std::optional<std::uint64_t> serial;
  Column serial_text;    // the serial column as text: a number's digits, or bytes
  Column serial_source;  // "" for the counter of --serial, "list ...", "command ..."
};

// The serial numbers a log's rows claim for one file and field: every row, whatever
// its result (started, passed, failed ...) or source, whole or cut short, that gives a
// number and could be of this file (its CRC-32 over one of the devices; or none, as a
// started row has before its chip is found, with no later row of its number to say whose
// it was) and field. Only the highest is kept: it is all that resumption needs.
class ClaimedSerials {
 public:
  ClaimedSerials(const SerialField& field, const image::FileImage& input);
  // `number`: the row's value as a number of this field, nothing when it is none; for
  // `bytes` (a list's or a generator's), in any encoding of the same place and size.
  void take(const PastRow& row, std::optional<std::uint64_t> number, bool bytes);
  std::optional<std::uint64_t> highest() const;

 private:
  std::string field_;
  std::vector<std::string> file_crc32_;  // over each device of the table
  std::optional<std::uint64_t> highest_;
  // Numbers of rows without the file's figures that no later row places.
  std::set<std::uint64_t> unplaced_;
};

// A log's lines as resumption reads them. A quick scan finds the few columns it needs
// without taking the line apart; a line it cannot judge so (a quote or an escape where
// our rows have none, a byte beyond ASCII, a nested value, a line cut short) goes to the
// whole parse, and the two give the same row for every line.
class RowReader {
 public:
  RowReader(bool json_lines, std::size_t columns) : json_lines_(json_lines), columns_(columns) {}
  // The columns a CSV log's header names.
  void set_columns(std::size_t columns) { columns_ = columns; }
  // The row of `line` (`ended`: a line end came after it), good until the next call.
  const PastRow& read(std::string_view line, bool ended);
  // The same by the whole parse alone.
  const PastRow& parse(std::string_view line, bool ended);

 private:
  bool csv_quick(std::string_view line, bool ended);
  bool json_quick(std::string_view line, bool ended);
  void csv_parse(std::string_view line, bool ended);
  void json_parse(std::string_view line, bool ended);

  bool json_lines_;
  std::size_t columns_;
  PastRow row_;
  // The columns' texts where they are not the line's bytes as they stand (unquoted,
  // unescaped): file_crc32, serial_field, serial, serial_source.
  std::array<std::string, 4> kept_;
};

// Where a log's bytes go: appended to the open file `fd`, and what it took synced to the
// disk, each or FileError with the reason, whatever part of them the file took staying in
// it.
class LogWriter {
 public:
  virtual ~LogWriter() = default;
  virtual void append(int fd, std::string_view bytes) = 0;
  virtual void sync(int fd) = 0;
};

// write(2) until every byte is taken; fdatasync(2).
class SystemLogWriter : public LogWriter {
 public:
  void append(int fd, std::string_view bytes) override;
  void sync(int fd) override;
};

class ResultsLog {
 public:
  // Opens `path` for appending, or makes it; claims it for this run; reads the rows it
  // holds a piece at a time, giving each to `row` (which keeps what it needs); and writes
  // a new CSV log's header, synced. Throws Refused (exit 2) saying what is wrong (a
  // missing folder, a file that is not a log, one that cannot be read or written) and
  // LogBusy when another run holds it. `writer` (the system's when null) takes every
  // write and outlives the log.
  ResultsLog(std::string path, const std::function<void(const PastRow&)>& row,
             LogWriter* writer = nullptr);
  ~ResultsLog();
  ResultsLog(const ResultsLog&) = delete;
  ResultsLog& operator=(const ResultsLog&) = delete;

  bool json_lines() const { return json_lines_; }
  // The whole rows the log held when it was opened.
  long rows() const { return rows_; }
  // Lines of it that are not whole rows (cut short by a full disk, say), left as they are.
  long broken_lines() const { return broken_lines_; }
  // Whether its rows have the column `name`: not so in a CSV log of an earlier version
  // (earlier_log_columns), whose rows keep the columns it has.
  bool has_column(std::string_view name) const { return column_index(name) < columns_; }

  // `row` at the end of the log, synced to the disk; throws FileError with the reason.
  void append(const nlohmann::ordered_json& row) {
    write(row);
    sync();
  }
  // `row` at the end of the log, not yet synced; one caller at a time. Throws FileError.
  void write(const nlohmann::ordered_json& row);
  // Every row written so far, onto the disk; from any thread, while another writes too.
  // Throws FileError.
  void sync();

 private:
  void read_rows(const std::function<void(const PastRow&)>& row);
  void take_line(std::string_view line, bool ended, long number,
                 const std::function<void(const PastRow&)>& row);

  std::string path_;
  bool json_lines_ = false;
  int fd_ = -1;
  SystemLogWriter system_writer_;
  LogWriter* writer_ = &system_writer_;
  bool new_line_first_ = false;  // the log ends inside a line: start on a line of its own
  std::size_t columns_ = log_columns.size();  // a CSV log's, as its header names them
  long rows_ = 0;
  long broken_lines_ = 0;
  RowReader reader_{false, log_columns.size()};
};

}  // namespace velnor::commands
