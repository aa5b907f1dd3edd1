#include "commands/production/results_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "platform/file_kind.h"
#include "commands/chip/result.h"
#include "commands/chip/json_value.h"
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

std::string csv_field(std::string text) {
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  if (text.find_first_of(",\"") == std::string::npos &&
      (text.empty() || (text.front() != ' ' && text.back() != ' ')))
    return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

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

// The columns of a JSON Lines row that resumption reads, from the parser's events as they
// come: a row cut short gives those that came whole before the cut (a number at the cut
// may be its first digits only).
class JsonRowReader : public nlohmann::json_sax<ordered_json> {
 public:
  explicit JsonRowReader(PastRow& row) : row_(row) {}

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t n) override {
    if (depth_ == 1 && key_ == "serial") {
      row_.serial = n;
      row_.serial_text = {std::to_string(n), true};
    }
    return true;
  }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t& text) override {
    if (depth_ == 1 && key_ == "file_crc32") row_.file_crc32 = {text, true};
    if (depth_ == 1 && key_ == "serial_field") row_.serial_field = {text, true};
    if (depth_ == 1 && key_ == "serial") row_.serial_text = {text, true};
    if (depth_ == 1 && key_ == "serial_source") row_.serial_source = {text, true};
    return true;
  }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    if (depth_ == 0) object_ = true;
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& key) override {
    if (depth_ == 1) key_ = key;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }
  // Whether the line began as an object.
  bool object() const { return object_; }

 private:
  PastRow& row_;
  int depth_ = 0;
  bool object_ = false;
  std::string key_;  // the top-level key of the value that comes next
};

std::optional<std::uint64_t> serial_of(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return parse_number(text);
}

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
  throw Refused("--log " + path + ": " + why);
}

}  // namespace

// One line of a CSV log, RFC 4180 within it: fields split at commas, a quoted field may
// hold commas, quotes doubled. A line always ends its record (the writer puts no line end
// in a value); `open_quote` says that it ended inside a quoted field, cut short.
CsvLine csv_fields(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  CsvLine parsed;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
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
      parsed.fields.push_back(std::move(field));
      field.clear();
    } else {
      field += c;
    }
  }
  parsed.fields.push_back(std::move(field));
  parsed.open_quote = quoted;
  return parsed;
}

std::vector<std::string> row_cells(const ordered_json& row) {
  std::vector<std::string> cells;
  for (const std::string_view column : log_columns) {
    const auto found = row.find(std::string(column));
    std::string text = found == row.end() ? std::string() : cell_text(*found);
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    cells.push_back(std::move(text));
  }
  return cells;
}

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
      {"serial", result.serial          ? ordered_json(*result.serial)
                 : result.serial_text.empty() ? ordered_json(nullptr)
                                              : ordered_json(result.serial_text)},
      {"serial_field", field ? ordered_json(field->text()) : nullptr},
      {"result", std::string(outcome_word(result.outcome))},
      {"differing", or_null(result.differing, [](const Differences& d) { return d.count; })},
      {"lock_bits", result.lock_bits},
      {"seconds", std::round(result.seconds * 100) / 100},
      {"fault", result.message.empty() ? ordered_json(nullptr) : ordered_json(result.message)},
      {"serial_source", result.serial_source.empty() ? ordered_json(nullptr)
                                                     : ordered_json(result.serial_source)},
      {"serial_line", or_null(result.serial_line, [](long n) { return n; })},
      {"job", result.job.empty() ? ordered_json(nullptr) : ordered_json(result.job)},
      {"job_crc32", result.job_crc32.empty() ? ordered_json(nullptr)
                                             : ordered_json(result.job_crc32)},
      {"board", result.board.empty() ? ordered_json(nullptr) : ordered_json(result.board)},
  };
}

ordered_json claim_row(const Result& result, const std::string& time, const SerialField& field) {
  ordered_json row = log_row(result, time, field);
  row["result"] = "started";
  row["seconds"] = nullptr;
  return row;
}

std::string csv_line(const ordered_json& row, std::size_t columns) {
  std::string line;
  for (std::size_t i = 0; i < columns && i < log_columns.size(); ++i) {
    if (i > 0) line += ',';
    line += csv_field(cell_text(row[std::string(log_columns[i])]));
  }
  return line + "\n";
}

ClaimedSerials::ClaimedSerials(const SerialField& field, const image::FileImage& input)
    : field_(field.text()) {
  for (const driver::Device& device : driver::device_table) {
    const auto bytes = input.device_bytes(static_cast<std::size_t>(device.size));
    file_crc32_.push_back(image::checksums(bytes).crc32_text());
  }
}

void ClaimedSerials::take(const PastRow& row) {
  if (!row.serial) return;
  if (row.serial_source.whole && !row.serial_source.text.empty()) return;
  // A column cut short could still have been this one: the number counts.
  const auto could_be = [](const PastRow::Column& column, const std::string& value) {
    return column.whole ? column.text == value : value.starts_with(column.text);
  };
  if (!could_be(row.serial_field, field_)) return;
  if (std::none_of(file_crc32_.begin(), file_crc32_.end(),
                   [&](const std::string& crc) { return could_be(row.file_crc32, crc); }))
    return;
  if (!highest_ || *row.serial > *highest_) highest_ = row.serial;
}

void SystemLogWriter::append(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw FileError(written == 0 ? ENOSPC : errno);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::fdatasync(fd) != 0) throw FileError(errno);
}

ResultsLog::ResultsLog(std::string path, const std::function<void(const PastRow&)>& row,
                       LogWriter* writer)
    : path_(std::move(path)) {
  if (writer != nullptr) writer_ = writer;
  json_lines_ = path_.size() > 6 && path_.ends_with(".jsonl");
  bool made = true;
  int fd = ::open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0 && errno == EEXIST) {
    made = false;
    // A link is followed: its file is the log. Without waiting, should a FIFO be there.
    fd = ::open(path_.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  }
  // A log the user may not write is refused in the same words whoever runs: root opens
  // it and is held back by its mode below, another user already by the open.
  if (fd < 0 && errno == EACCES) refuse(path_, std::strerror(EACCES));
  if (fd < 0) refuse(path_, std::string("cannot be opened: ") + std::strerror(errno));
  fd_ = fd;
  struct stat info {};
  if (::fstat(fd_, &info) != 0)
    refuse(path_, std::string("cannot be looked at: ") + std::strerror(errno));
  if (!S_ISREG(info.st_mode)) refuse(path_, NotRegularFile::reason(info.st_mode));
  if (!platform::write_permitted(info)) refuse(path_, std::strerror(EACCES));
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    throw LogBusy("--log " + path_ + ": another run is writing its rows into it; wait for it "
                  "to end, or give another --log");
  }
  read_rows(row);
  if (json_lines_ || info.st_size > 0) return;
  try {
    writer_->append(fd_, header_line());
  } catch (const FileError& failed) {
    if (made) ::unlink(path_.c_str());
    refuse(path_, std::string("cannot be written: ") + failed.what());
  }
}

ResultsLog::~ResultsLog() {
  if (fd_ >= 0) ::close(fd_);
}

// A piece at a time, a line at a time: memory stays within a piece and the longest line,
// whatever the log's size.
void ResultsLog::read_rows(const std::function<void(const PastRow&)>& row) {
  std::string line;
  long number = 0;
  char last = '\n';
  std::vector<char> piece(std::size_t{1} << 16);
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd_, piece.data(), piece.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) refuse(path_, std::string("cannot be read: ") + std::strerror(errno));
    if (got == 0) break;
    at += got;
    std::string_view rest(piece.data(), static_cast<std::size_t>(got));
    last = rest.back();
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      const std::string_view part = rest.substr(0, end);
      if (line.size() + part.size() > max_log_line) {
        refuse(path_, "line " + std::to_string(number + 1) + " is longer than " +
                          std::to_string(max_log_line >> 20) +
                          " MB, which no row is: this is not a results log of velnor, or it "
                          "is damaged; give another --log");
      }
      if (end == std::string_view::npos) {
        line += part;
        break;
      }
      // A whole line in the piece is taken where it lies, without a copy.
      if (line.empty()) {
        take_line(part, true, ++number, row);
      } else {
        line += part;
        take_line(line, true, ++number, row);
        line.clear();
      }
      rest.remove_prefix(end + 1);
    }
  }
  if (!line.empty()) take_line(line, false, ++number, row);
  new_line_first_ = last != '\n';
}

void ResultsLog::take_line(std::string_view line, bool ended, long number,
                           const std::function<void(const PastRow&)>& row) {
  if (!json_lines_ && number == 1) {
    const CsvLine header = csv_fields(line);
    const auto named = [&](std::size_t i) {
      return header.fields[i] == log_columns[i] ||
             (i == chip_crc32_column && header.fields[i] == old_chip_crc32_name);
    };
    // A header cut short after its last name still names every column.
    const std::size_t columns = header.fields.size();
    bool known = columns == log_columns.size() || columns == previous_log_columns;
    for (std::size_t i = 0; known && i < columns; ++i) known = named(i);
    if (!known) {
      const std::string text = header_line();
      refuse(path_, "is not a results log of velnor: its first line is not \"" +
                        text.substr(0, text.size() - 1) +
                        "\" (give a new file, or one that ends in .jsonl for JSON Lines)");
    }
    columns_ = columns;
    return;
  }
  if (json_lines_ && line.empty()) return;
  const PastRow past = json_lines_ ? json_row(line, ended) : csv_row(line, ended);
  if (past.whole)
    ++rows_;
  else
    ++broken_lines_;
  row(past);
}

PastRow ResultsLog::csv_row(std::string_view line, bool ended) {
  const CsvLine parsed = csv_fields(line);
  const std::vector<std::string>& f = parsed.fields;
  PastRow past;
  past.whole = ended && !parsed.open_quote && f.size() == columns_;
  // A line of more columns is no row of ours, cut or whole.
  if (f.size() > columns_) return past;
  // The columns before the last one came whole; the last may be cut.
  const auto column = [&](std::size_t i) -> PastRow::Column {
    if (i >= f.size()) return {};
    return {f[i], past.whole || i + 1 < f.size()};
  };
  past.file_crc32 = column(column_index("file_crc32"));
  past.serial_field = column(column_index("serial_field"));
  const std::size_t serial = column_index("serial");
  if (f.size() > serial) past.serial = serial_of(f[serial]);
  past.serial_text = column(serial);
  past.serial_source = column(column_index("serial_source"));
  return past;
}

PastRow ResultsLog::json_row(std::string_view line, bool ended) {
  PastRow past;
  JsonRowReader reader(past);
  const bool parsed = ordered_json::sax_parse(line.begin(), line.end(), &reader);
  past.whole = ended && parsed && reader.object();
  if (!reader.object()) return {};
  if (past.whole) {
    // A whole row's column that is not there, or null, is whole as it is.
    past.file_crc32.whole = true;
    past.serial_field.whole = true;
    past.serial_text.whole = true;
    past.serial_source.whole = true;
  }
  return past;
}

void ResultsLog::append(const ordered_json& row) {
  // A row after a line an earlier run left cut short starts on a line of its own.
  std::string line = new_line_first_ ? "\n" : "";
  line += json_lines_ ? json_line(row) : csv_line(row, columns_);
  writer_->append(fd_, line);
  new_line_first_ = false;
}

}  // namespace velnor::commands
