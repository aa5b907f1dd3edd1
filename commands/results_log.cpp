#include "commands/results_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>

#include "commands/chip_run.h"
#include "commands/json_value.h"
#include "driver/devices.h"
#include "image/checksum.h"
#include "platform/replace_file.h"

namespace velnor::commands {

namespace {

using nlohmann::ordered_json;

std::string header_line() {
  std::string line;
  for (const std::string_view column : log_columns) {
    if (!line.empty()) line += ',';
    line += column;
  }
  return line + "\n";
}

// Quotes a field that holds a comma, a quote or a line end, or that starts or ends with a space,
// which some readers would strip. The text a "b", c becomes "a ""b"", c" with its outer quotes.
std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos &&
      (text.empty() || (text.front() != ' ' && text.back() != ' ')))
    return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// Strings come out bare, because dump() would add JSON quotes and escapes that csv_field would
// then quote again. An array is joined with spaces, so lock bits [1, 2] become 1 2, and null
// becomes an empty cell.
std::string cell_text(const ordered_json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  if (value.is_array()) {
    std::string text;
    for (const auto& item : value) {
      if (!text.empty()) text += ' ';
      text += cell_text(item);
    }
    return text;
  }
  return value.dump();
}

// RFC 4180: fields split at commas, a quoted field may hold commas, quotes doubled and
// line ends. Each record says whether its line end came.
struct CsvRecord {
  std::vector<std::string> fields;
  bool ended = false;
};

// Walks the text once, byte by byte; inside quotes, commas and line ends are plain data. A line
// end outside quotes closes the record and marks it ended, which is how take_csv tells a whole row
// from one cut short.
std::vector<CsvRecord> csv_records(const std::string& text) {
  std::vector<CsvRecord> records;
  CsvRecord record;
  std::string field;
  bool quoted = false;
  bool any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    any = true;
    if (quoted) {
      // Two quotes inside a quoted field stand for one, so the second is skipped; a single one
      // closes the field.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      record.fields.push_back(std::move(field));
      field.clear();
    } else if (c == '\n') {
      // Takes CR LF as a line end too, so a log saved by an editor with such line ends still
      // matches the header.
      if (!field.empty() && field.back() == '\r') field.pop_back();
      record.fields.push_back(std::move(field));
      field.clear();
      record.ended = true;
      records.push_back(std::move(record));
      record = CsvRecord{};
      any = false;
    } else {
      field += c;
    }
  }
  // Text left after the last line end becomes a record with ended false. When the text stops right
  // at a line end, any is false and no empty record is added.
  if (any) {
    record.fields.push_back(std::move(field));
    records.push_back(std::move(record));
  }
  return records;
}

// A cell that is empty or not a number gives no serial: the row is kept in past_, but
// last_passed_serial passes over it.
std::optional<std::uint64_t> serial_of(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return parse_number(text);
}

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
  throw Refused("--log " + path + ": " + why);
}

}  // namespace

std::string utc_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

ordered_json log_row(const Result& result, const std::string& time,
                     const std::optional<SerialField>& field) {
  const auto crc = [](const image::Checksums& c) { return c.crc32_text(); };
  return {
      {"time", time},
      {"chip", result.chip},
      {"file", result.file},
      {"file_crc32", or_null(result.file_checksums, crc)},
      {"chip_crc32", or_null(result.chip_checksums, crc)},
      {"device", result.device ? ordered_json(std::string(result.device->chip)) : nullptr},
      {"signature", or_null(result.signature, signature_text)},
      {"serial", or_null(result.serial, [](std::uint64_t n) { return n; })},
      {"serial_field", field ? ordered_json(field->text()) : nullptr},
      {"result", std::string(outcome_word(result.outcome))},
      {"differing", or_null(result.differing, [](const Differences& d) { return d.count; })},
      {"lock_bits", result.lock_bits},
      {"seconds", std::round(result.seconds * 100) / 100},
      {"fault", result.message.empty() ? ordered_json(nullptr) : ordered_json(result.message)},
  };
}

// The row must hold each key of log_columns, since looking up an absent key in a const JSON object
// is undefined behaviour.
std::string csv_line(const ordered_json& row) {
  std::string line;
  for (const std::string_view column : log_columns) {
    if (!line.empty()) line += ',';
    line += csv_field(cell_text(row[std::string(column)]));
  }
  return line + "\n";
}

// Takes the highest number, not the latest row: passed serials 5, 9 and 7 give 9. Rows of another
// field or another file are passed over, so their numbers do not count.
std::optional<std::uint64_t> last_passed_serial(const std::vector<PastChip>& past,
                                                const SerialField& field,
                                                const image::FileImage& input) {
  // The same input has a different CRC-32 for each device size, so it is worked out once per
  // device name met in the log and kept here.
  std::map<std::string, std::string> file_crc;  // by device
  std::optional<std::uint64_t> last;
  for (const PastChip& chip : past) {
    if (chip.result != "passed" || chip.serial_field != field.text() || !chip.serial) continue;
    if (!file_crc.contains(chip.device)) {
      std::string crc;
      for (const driver::Device& device : driver::device_table) {
        if (device.chip != chip.device) continue;
        const auto bytes = input.device_bytes(static_cast<std::size_t>(device.size));
        crc = image::checksums(bytes).crc32_text();
      }
      file_crc[chip.device] = crc;
    }
    // A device name that is not in the table leaves an empty CRC, and such a row is skipped even
    // if its own CRC cell is empty too.
    if (file_crc[chip.device].empty() || file_crc[chip.device] != chip.file_crc32) continue;
    if (!last || *chip.serial > *last) last = chip.serial;
  }
  return last;
}

ResultsLog::ResultsLog(std::string path) : path_(std::move(path)) {
  // The size test makes a file named just ".jsonl" a CSV log.
  json_lines_ = path_.size() > 6 && path_.ends_with(".jsonl");
  bool made = true;
  // O_EXCL tells whether this run made the file, which decides below whether it may be removed
  // again. It also fails with EEXIST on a symbolic link, which the second open then follows.
  int fd = ::open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0 && errno == EEXIST) {
    made = false;
    // A link is followed: its file is the log. Without waiting, should a FIFO be there.
    fd = ::open(path_.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  }
  if (fd < 0) refuse(path_, std::string("cannot be opened: ") + std::strerror(errno));
  fd_ = fd;
  // Asks about the open descriptor rather than the path, so the checks concern the very file that
  // will be written, even if the name is changed meanwhile.
  struct stat info {};
  if (::fstat(fd_, &info) != 0)
    refuse(path_, std::string("cannot be looked at: ") + std::strerror(errno));
  if (!S_ISREG(info.st_mode)) refuse(path_, "is not a regular file");
  if (!platform::write_permitted(info)) refuse(path_, std::strerror(EACCES));
  // The lock does not wait: a second run gets LogBusy at once. It is taken before the rows are
  // read, so that a run still adding rows cannot change what past_ should hold.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    throw LogBusy("--log " + path_ + ": another run is writing its rows into it; wait for it "
                  "to end, or give another --log");
  }
  read_rows();
  // A JSON Lines log has no header, and a CSV log with content had its header checked in take_csv.
  // An existing empty file gets one like a new file.
  if (json_lines_ || info.st_size > 0) return;
  try {
    write_all(header_line());
  } catch (const FileError& failed) {
    // A file that was there before this run is left in place, even when the header could not be
    // written.
    if (made) ::unlink(path_.c_str());
    refuse(path_, std::string("cannot be written: ") + failed.what());
  }
}

// Closing the descriptor also gives up the lock, so another run can take the log.
ResultsLog::~ResultsLog() {
  if (fd_ >= 0) ::close(fd_);
}

void ResultsLog::read_rows() {
  std::string text;
  char chunk[65536];
  // pread keeps its own offset and leaves the descriptor's position alone; O_APPEND puts each
  // write at the end anyway.
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd_, chunk, sizeof chunk, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) refuse(path_, std::string("cannot be read: ") + std::strerror(errno));
    if (got == 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
    at += got;
  }
  new_line_first_ = !text.empty() && text.back() != '\n';
  if (json_lines_)
    take_json_lines(text);
  else
    take_csv(text);
}

void ResultsLog::take_csv(const std::string& text) {
  if (text.empty()) return;
  const std::vector<CsvRecord> records = csv_records(text);
  const std::string header = header_line();
  const std::vector<std::string>& names = records.front().fields;
  bool known = names.size() == log_columns.size();
  for (std::size_t i = 0; known && i < log_columns.size(); ++i)
    known = names[i] == log_columns[i] ||
            (i == chip_crc32_column && names[i] == old_chip_crc32_name);
  if (!known) {
    refuse(path_, "is not a results log of velnor: its first line is not \"" +
                      header.substr(0, header.size() - 1) +
                      "\" (give a new file, or one that ends in .jsonl for JSON Lines)");
  }
  for (std::size_t i = 1; i < records.size(); ++i) {
    const CsvRecord& record = records[i];
    if (!record.ended || record.fields.size() != log_columns.size()) {
      ++broken_lines_;
      continue;
    }
    const auto& f = record.fields;
    past_.push_back({f[9], f[5], f[3], f[8], serial_of(f[7])});
  }
}

void ResultsLog::take_json_lines(const std::string& text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    if (line.empty()) continue;
    // With exceptions turned off, a line that does not parse gives a discarded value, which is not
    // an object and so counts as broken below.
    const ordered_json row = ordered_json::parse(line, nullptr, false);
    // A last line without its line end counts as broken even if it parses. Blank lines were
    // skipped above and are not counted.
    if (end == std::string::npos || !row.is_object()) {
      ++broken_lines_;
      continue;
    }
    const auto text_of = [&](const char* key) {
      const auto it = row.find(key);
      return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::optional<std::uint64_t> serial;
    if (const auto it = row.find("serial"); it != row.end() && it->is_number_unsigned())
      serial = it->get<std::uint64_t>();
    past_.push_back({text_of("result"), text_of("device"), text_of("file_crc32"),
                     text_of("serial_field"), serial});
  }
}

// write may take part of the bytes, so the rest is offered again until none is left. Returning
// without an exception means the data was also synced, which is what lets a run move on to the
// next chip.
void ResultsLog::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw FileError(written == 0 ? ENOSPC : errno);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::fdatasync(fd_) != 0) throw FileError(errno);
}

void ResultsLog::append(const ordered_json& row) {
  // A row after a line an earlier run left cut short starts on a line of its own.
  std::string line = new_line_first_ ? "\n" : "";
  line += json_lines_ ? json_line(row) : csv_line(row);
  write_all(line);
  // Reached only when the write succeeded; after an exception the flag keeps its value.
  new_line_first_ = false;
}

}  // namespace velnor::commands
