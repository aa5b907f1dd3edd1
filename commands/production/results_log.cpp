#include "commands/production/results_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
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

// What a row's value is taken from: the chip's result, the row's time, and its run.
struct RowSource {
  const Result& chip;
  const std::string& time;
  const RunFacts& run;
};

ordered_json text_or_null(const std::string& text) {
  return text.empty() ? ordered_json(nullptr) : ordered_json(text);
}

// The log's columns in order, each with how its value is taken. A new column is a row at
// the end; the first a version adds is `added`: the logs of earlier versions end before it.
struct LogColumn {
  std::string_view name;
  ordered_json (*value)(const RowSource& row);
  bool added = false;
};
constexpr auto column_table = std::to_array<LogColumn>({
    {"time", [](const RowSource& r) { return ordered_json(r.time); }},
    {"chip", [](const RowSource& r) { return ordered_json(r.chip.chip); }},
    {"file", [](const RowSource& r) { return ordered_json(r.chip.file); }},
    {"file_crc32",
     [](const RowSource& r) {
       return or_null(r.chip.file_checksums, [](const image::Checksums& c) { return c.crc32_text(); });
     }},
    {"chip_crc32",
     [](const RowSource& r) {
       return or_null(r.chip.chip_checksums, [](const image::Checksums& c) { return c.crc32_text(); });
     }},
    {"device",
     [](const RowSource& r) {
       return r.chip.device ? ordered_json(std::string(r.chip.device->chip)) : nullptr;
     }},
    {"signature", [](const RowSource& r) { return or_null(r.chip.signature, signature_text); }},
    {"serial",
     [](const RowSource& r) {
       return r.chip.serial ? ordered_json(*r.chip.serial) : text_or_null(r.chip.serial_text);
     }},
    {"serial_field",
     [](const RowSource& r) {
       return r.run.request.serial ? ordered_json(r.run.request.serial->text()) : nullptr;
     }},
    {"result", [](const RowSource& r) { return ordered_json(std::string(outcome_word(r.chip.outcome))); }},
    {"differing",
     [](const RowSource& r) {
       return or_null(r.chip.differing, [](const Differences& d) { return d.count; });
     }},
    {"lock_bits", [](const RowSource& r) { return ordered_json(r.chip.lock_bits); }},
    {"seconds", [](const RowSource& r) { return ordered_json(std::round(r.chip.seconds * 100) / 100); }},
    {"fault", [](const RowSource& r) { return text_or_null(r.chip.message); }},
    {"serial_source", [](const RowSource& r) { return text_or_null(r.chip.serial_source); },
     true},
    {"serial_line",
     [](const RowSource& r) { return or_null(r.chip.serial_line, [](long n) { return n; }); }},
    {"job", [](const RowSource& r) { return text_or_null(r.run.job); }},
    {"job_crc32", [](const RowSource& r) { return text_or_null(r.run.request.job_crc32); }},
    {"board", [](const RowSource& r) { return text_or_null(r.chip.board); }},
    {"run", [](const RowSource& r) { return text_or_null(r.run.run); }, true},
});

constexpr auto column_names = [] {
  std::array<std::string_view, column_table.size()> names{};
  for (std::size_t i = 0; i < column_table.size(); ++i) names[i] = column_table[i].name;
  return names;
}();

constexpr std::size_t index_of(std::string_view name) {
  std::size_t i = 0;
  while (i < column_names.size() && column_names[i] != name) ++i;
  return i;
}
static_assert(index_of("chip_crc32") == chip_crc32_column);

constexpr auto earlier_columns = [] {
  constexpr std::size_t versions = static_cast<std::size_t>(
      std::count_if(column_table.begin(), column_table.end(), [](const LogColumn& c) { return c.added; }));
  std::array<std::size_t, versions> sizes{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < column_table.size(); ++i)
    if (column_table[i].added) sizes[at++] = i;
  return sizes;
}();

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

// Where the columns resumption reads stand in RowReader's kept texts.
enum Kept : std::size_t { kept_file_crc32, kept_serial_field, kept_serial, kept_serial_source };

// The columns of a JSON Lines row that resumption reads, from the parser's events as they
// come: a row cut short gives those that came whole before the cut (a number at the cut
// may be its first digits only).
class JsonRowReader : public nlohmann::json_sax<ordered_json> {
 public:
  JsonRowReader(PastRow& row, std::array<std::string, 4>& kept) : row_(row), kept_(kept) {}

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t n) override {
    if (depth_ == 1 && key_ == "serial") {
      row_.serial = n;
      keep(row_.serial_text, kept_serial, std::to_string(n));
    }
    return true;
  }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t& text) override {
    if (depth_ != 1) return true;
    if (key_ == "file_crc32") keep(row_.file_crc32, kept_file_crc32, text);
    if (key_ == "serial_field") keep(row_.serial_field, kept_serial_field, text);
    if (key_ == "serial") keep(row_.serial_text, kept_serial, text);
    if (key_ == "serial_source") keep(row_.serial_source, kept_serial_source, text);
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
  void keep(PastRow::Column& column, Kept at, std::string text) {
    kept_[at] = std::move(text);
    column = {kept_[at], true};
  }

  PastRow& row_;
  std::array<std::string, 4>& kept_;
  int depth_ = 0;
  bool object_ = false;
  std::string key_;  // the top-level key of the value that comes next
};

std::optional<std::uint64_t> serial_of(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return parse_number(text);
}

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
  throw Refused("--log " + path + ": " + why);
}

}  // namespace

const std::span<const std::string_view> log_columns = column_names;
const std::span<const std::size_t> earlier_log_columns = earlier_columns;

std::size_t column_index(std::string_view name) { return index_of(name); }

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

std::string run_id() { return utc_time_now() + " pid " + std::to_string(::getpid()); }

ordered_json log_row(const Result& result, const std::string& time, const RunFacts& run) {
  const RowSource source{result, time, run};
  ordered_json row = ordered_json::object();
  for (const LogColumn& column : column_table) row[std::string(column.name)] = column.value(source);
  return row;
}

ordered_json claim_row(const Result& result, const std::string& time, const RunFacts& run) {
  ordered_json row = log_row(result, time, run);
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

void ClaimedSerials::take(const PastRow& row, std::optional<std::uint64_t> number, bool bytes) {
  if (!number) return;
  // A column cut short could still have been this one: the number counts.
  const auto could_be = [](const PastRow::Column& column, const std::string& value) {
    return column.whole ? column.text == value : value.starts_with(column.text);
  };
  // Bytes are the same in any encoding of the same place and size.
  const std::string_view place = std::string_view(field_).substr(0, field_.rfind(':') + 1);
  const PastRow::Column& logged = row.serial_field;
  if (bytes ? !(logged.whole ? logged.text.substr(0, logged.text.rfind(':') + 1) == place
                             : place.starts_with(logged.text) || logged.text.starts_with(place))
            : !could_be(logged, field_))
    return;
  // A row without the file's figures (started before its chip was found, or a chip that
  // failed before them): a later row of its number, when the run got that far, says
  // whose file it was; else the number counts, whichever file this is.
  if (row.file_crc32.whole && row.file_crc32.text.empty()) {
    unplaced_.insert(*number);
    return;
  }
  unplaced_.erase(*number);
  if (std::none_of(file_crc32_.begin(), file_crc32_.end(),
                   [&](const std::string& crc) { return could_be(row.file_crc32, crc); }))
    return;
  if (!highest_ || *number > *highest_) highest_ = number;
}

std::optional<std::uint64_t> ClaimedSerials::highest() const {
  if (unplaced_.empty()) return highest_;
  return std::max(highest_.value_or(0), *unplaced_.rbegin());
}

void SystemLogWriter::append(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw FileError(written == 0 ? ENOSPC : errno);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void SystemLogWriter::sync(int fd) {
  if (::fdatasync(fd) != 0) throw FileError(errno);
}

ResultsLog::ResultsLog(std::string path, const std::function<void(const PastRow&)>& row,
                       LogWriter* writer)
    : path_(std::move(path)) {
  if (writer != nullptr) writer_ = writer;
  json_lines_ = path_.size() > 6 && path_.ends_with(".jsonl");
  reader_ = RowReader(json_lines_, log_columns.size());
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
    writer_->sync(fd_);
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
    bool known = columns == log_columns.size() ||
                 std::find(earlier_log_columns.begin(), earlier_log_columns.end(), columns) !=
                     earlier_log_columns.end();
    for (std::size_t i = 0; known && i < columns; ++i) known = named(i);
    if (!known) {
      const std::string text = header_line();
      refuse(path_, "is not a results log of velnor: its first line is not \"" +
                        text.substr(0, text.size() - 1) +
                        "\" (give a new file, or one that ends in .jsonl for JSON Lines)");
    }
    columns_ = columns;
    reader_.set_columns(columns);
    return;
  }
  if (json_lines_ && line.empty()) return;
  const PastRow& past = reader_.read(line, ended);
  if (past.whole)
    ++rows_;
  else
    ++broken_lines_;
  row(past);
}

const PastRow& RowReader::read(std::string_view line, bool ended) {
  if (json_lines_ ? json_quick(line, ended) : csv_quick(line, ended)) return row_;
  return parse(line, ended);
}

const PastRow& RowReader::parse(std::string_view line, bool ended) {
  row_ = {};
  if (json_lines_)
    json_parse(line, ended);
  else
    csv_parse(line, ended);
  return row_;
}

void RowReader::csv_parse(std::string_view line, bool ended) {
  const CsvLine parsed = csv_fields(line);
  const std::vector<std::string>& f = parsed.fields;
  row_.whole = ended && !parsed.open_quote && f.size() == columns_;
  // A line of more columns is no row of ours, cut or whole.
  if (f.size() > columns_) return;
  // The columns before the last one came whole; the last may be cut.
  const auto column = [&](std::string_view name, Kept at) -> PastRow::Column {
    const std::size_t i = column_index(name);
    if (i >= f.size()) return {};
    kept_[at] = f[i];
    return {kept_[at], row_.whole || i + 1 < f.size()};
  };
  row_.file_crc32 = column("file_crc32", kept_file_crc32);
  row_.serial_field = column("serial_field", kept_serial_field);
  row_.serial_text = column("serial", kept_serial);
  if (f.size() > column_index("serial")) row_.serial = serial_of(row_.serial_text.text);
  row_.serial_source = column("serial_source", kept_serial_source);
}

void RowReader::json_parse(std::string_view line, bool ended) {
  JsonRowReader reader(row_, kept_);
  const bool parsed = ordered_json::sax_parse(line.begin(), line.end(), &reader);
  row_.whole = ended && parsed && reader.object();
  if (!reader.object()) {
    row_ = {};
    return;
  }
  if (row_.whole) {
    // A whole row's column that is not there, or null, is whole as it is.
    row_.file_crc32.whole = true;
    row_.serial_field.whole = true;
    row_.serial_text.whole = true;
    row_.serial_source.whole = true;
  }
}

namespace {

// Where each column resumption reads stands among a row's, and which of them it is.
constexpr std::array<std::pair<std::size_t, Kept>, 4> csv_wanted{{
    {index_of("file_crc32"), kept_file_crc32},
    {index_of("serial"), kept_serial},
    {index_of("serial_field"), kept_serial_field},
    {index_of("serial_source"), kept_serial_source},
}};

PastRow::Column& column_of(PastRow& row, Kept at) {
  switch (at) {
    case kept_file_crc32: return row.file_crc32;
    case kept_serial_field: return row.serial_field;
    case kept_serial: return row.serial_text;
    case kept_serial_source: break;
  }
  return row.serial_source;
}

}  // namespace

// A whole CSV row as the writer makes it: fields split at commas, a quoted field (a name
// with a comma or a quote in it) closed before the next comma. Anything else, a line cut
// short included, is the whole parse's.
bool RowReader::csv_quick(std::string_view line, bool ended) {
  if (!ended) return false;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  row_ = {};
  std::array<std::string_view, std::size(csv_wanted)> found{};
  std::array<bool, std::size(csv_wanted)> quoted{};
  std::size_t field = 0;
  std::size_t wanted = 0;
  const char* at = line.data();
  const char* const end = at + line.size();
  for (;; ++field) {
    const bool want = wanted < csv_wanted.size() && csv_wanted[wanted].first == field;
    std::string_view text;
    if (at < end && *at == '"') {
      // To the closing quote; a doubled one is a quote of the text.
      const char* close = at + 1;
      bool doubled = false;
      for (;;) {
        close = static_cast<const char*>(std::memchr(close, '"', static_cast<std::size_t>(end - close)));
        if (close == nullptr) return false;  // open to the line's end: cut short
        if (close + 1 < end && close[1] == '"') {
          doubled = true;
          close += 2;
          continue;
        }
        break;
      }
      if (close + 1 < end && close[1] != ',') return false;  // text after the closing quote
      text = std::string_view(at + 1, static_cast<std::size_t>(close - at - 1));
      if (want) quoted[wanted] = doubled;
      at = close + 1;
    } else {
      const char* comma = static_cast<const char*>(std::memchr(at, ',', static_cast<std::size_t>(end - at)));
      const char* stop = comma == nullptr ? end : comma;
      if (std::memchr(at, '"', static_cast<std::size_t>(stop - at)) != nullptr) return false;
      text = std::string_view(at, static_cast<std::size_t>(stop - at));
      at = stop;
    }
    if (want) found[wanted++] = text;
    if (at == end) break;
    ++at;  // the comma
    // A line of more columns is no row of ours, whatever the rest of it holds.
    if (field + 1 >= columns_) return true;
  }
  const std::size_t fields = field + 1;
  row_.whole = fields == columns_;
  for (std::size_t i = 0; i < wanted; ++i) {
    const Kept kept = csv_wanted[i].second;
    std::string_view text = found[i];
    if (quoted[i]) {
      kept_[kept].clear();
      for (std::size_t c = 0; c < text.size(); ++c) {
        kept_[kept] += text[c];
        if (text[c] == '"') ++c;
      }
      text = kept_[kept];
    }
    column_of(row_, kept) = {text, row_.whole || csv_wanted[i].first + 1 < fields};
  }
  if (fields > column_index("serial")) row_.serial = serial_of(row_.serial_text.text);
  return true;
}

namespace {

// The parts of JSON the quick scan reads: strings of UTF-8 without control characters,
// with the short escapes, numbers, literals, arrays of those; it gives up (false) on
// anything else, which the whole parse judges.
class JsonScan {
 public:
  explicit JsonScan(std::string_view line) : at_(line.data()), end_(line.data() + line.size()) {}

  void blanks() {
    while (at_ < end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) ++at_;
  }
  bool take(char c) {
    blanks();
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }
  bool peek(char c) {
    blanks();
    return at_ < end_ && *at_ == c;
  }
  bool done() {
    blanks();
    return at_ == end_;
  }
  // A string after its opening quote: its text, unescaped into `kept` when it has an
  // escape.
  bool string(std::string_view& text, std::string& kept) {
    const char* const start = at_;
    bool escaped = false;
    for (;;) {
      if (at_ == end_) return false;
      const auto c = static_cast<unsigned char>(*at_);
      if (c == '"') break;
      if (c < 0x20) return false;
      if (c >= 0x80) {
        if (!utf8()) return false;
        continue;
      }
      if (c == '\\') {
        if (at_ + 1 == end_ || !short_escape(at_[1])) return false;
        escaped = true;
        ++at_;
      }
      ++at_;
    }
    text = std::string_view(start, static_cast<std::size_t>(at_ - start));
    ++at_;
    if (escaped) {
      kept.clear();
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') kept += short_escape(text[++i]);
        else kept += text[i];
      }
      text = kept;
    }
    return true;
  }
  // A value; `unsigned_value` is set for a number that is a whole one within 64 bits,
  // `string_value` for a string.
  bool value(std::optional<std::uint64_t>& unsigned_value, std::optional<std::string_view>& string_value,
             std::string& kept, bool in_array = false) {
    blanks();
    if (at_ == end_) return false;
    switch (*at_) {
      case '"': {
        ++at_;
        std::string_view text;
        if (!string(text, kept)) return false;
        string_value = text;
        return true;
      }
      case '[': {
        if (in_array) return false;
        ++at_;
        if (take(']')) return true;
        std::string scratch;
        do {
          std::optional<std::uint64_t> n;
          std::optional<std::string_view> t;
          if (!value(n, t, scratch, true)) return false;
        } while (take(','));
        return take(']');
      }
      case 't': return word("true");
      case 'f': return word("false");
      case 'n': return word("null");
      default: return number(unsigned_value);
    }
  }

 private:
  // A character of more than one byte, as UTF-8 allows it (the Unicode standard's table
  // of well-formed sequences: no overlong form, no surrogate, nothing beyond U+10FFFF).
  bool utf8() {
    const auto lead = static_cast<unsigned char>(*at_);
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    int follow = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      follow = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      follow = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      follow = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    ++at_;
    for (int i = 0; i < follow; ++i, ++at_) {
      if (at_ == end_) return false;
      const auto c = static_cast<unsigned char>(*at_);
      if (c < low || c > high) return false;
      low = 0x80;
      high = 0xBF;
    }
    return true;
  }
  static char short_escape(char c) {
    switch (c) {
      case '"': return '"';
      case '\\': return '\\';
      case '/': return '/';
      case 'b': return '\b';
      case 'f': return '\f';
      case 'n': return '\n';
      case 'r': return '\r';
      case 't': return '\t';
      default: return 0;
    }
  }
  bool word(std::string_view w) {
    if (static_cast<std::size_t>(end_ - at_) < w.size() || std::string_view(at_, w.size()) != w)
      return false;
    at_ += w.size();
    return true;
  }
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  // JSON's grammar: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
  bool number(std::optional<std::uint64_t>& unsigned_value) {
    const char* const start = at_;
    const bool negative = at_ < end_ && *at_ == '-';
    if (negative) ++at_;
    if (at_ == end_ || !digit(*at_)) return false;
    if (*at_ == '0') {
      ++at_;
    } else {
      while (at_ < end_ && digit(*at_)) ++at_;
    }
    const char* const integer_end = at_;
    bool whole = true;
    if (at_ < end_ && *at_ == '.') {
      whole = false;
      ++at_;
      if (at_ == end_ || !digit(*at_)) return false;
      while (at_ < end_ && digit(*at_)) ++at_;
    }
    if (at_ < end_ && (*at_ == 'e' || *at_ == 'E')) {
      whole = false;
      ++at_;
      if (at_ < end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      if (at_ == end_ || !digit(*at_)) return false;
      while (at_ < end_ && digit(*at_)) ++at_;
    }
    if (whole && !negative) {
      std::uint64_t n = 0;
      const auto [stop, error] = std::from_chars(start, integer_end, n);
      if (error == std::errc() && stop == integer_end) {
        unsigned_value = n;
        return true;
      }
    } else if (whole) {
      std::int64_t n = 0;
      const auto [stop, error] = std::from_chars(start, integer_end, n);
      if (error == std::errc() && stop == integer_end) return true;
    }
    // Beyond 64 bits, or with a fraction or exponent, the parser takes it as a
    // floating-point number, and refuses one beyond the double's range: a number out of
    // it either way is the parser's to judge.
    double d = 0;
    const auto [stop, error] = std::from_chars(start, at_, d);
    return error == std::errc() && stop == at_;
  }

  const char* at_;
  const char* end_;
};

}  // namespace

// A whole JSON Lines row as the writer makes it: one object of plain values, each key
// once. Anything else, a line cut short included, is the whole parse's.
bool RowReader::json_quick(std::string_view line, bool ended) {
  if (!ended) return false;
  row_ = {};
  JsonScan scan(line);
  if (!scan.take('{')) return false;
  unsigned seen = 0;
  if (!scan.take('}')) {
    do {
      if (!scan.take('"')) return false;
      std::string_view key;
      std::string key_kept;
      if (!scan.string(key, key_kept) || !scan.take(':')) return false;
      Kept kept = kept_serial_source;
      bool wanted = true;
      if (key == "file_crc32") kept = kept_file_crc32;
      else if (key == "serial_field") kept = kept_serial_field;
      else if (key == "serial") kept = kept_serial;
      else wanted = key == "serial_source";
      std::optional<std::uint64_t> number;
      std::optional<std::string_view> text;
      std::string scratch;
      if (!scan.value(number, text, wanted ? kept_[kept] : scratch)) return false;
      if (!wanted) continue;
      // A key given twice: the parser's events say which value stands.
      if ((seen & (1u << kept)) != 0) return false;
      seen |= 1u << kept;
      if (text) column_of(row_, kept).text = *text;
      if (kept == kept_serial && number) {
        row_.serial = number;
        kept_[kept] = std::to_string(*number);
        row_.serial_text.text = kept_[kept];
      }
    } while (scan.take(','));
    if (!scan.take('}')) return false;
  }
  if (!scan.done()) return false;
  row_.whole = true;
  row_.file_crc32.whole = true;
  row_.serial_field.whole = true;
  row_.serial_text.whole = true;
  row_.serial_source.whole = true;
  return true;
}

void ResultsLog::write(const ordered_json& row) {
  // A row after a line an earlier run left cut short starts on a line of its own.
  std::string line = new_line_first_ ? "\n" : "";
  line += json_lines_ ? json_line(row) : csv_line(row, columns_);
  writer_->append(fd_, line);
  new_line_first_ = false;
}

void ResultsLog::sync() { writer_->sync(fd_); }

}  // namespace velnor::commands
