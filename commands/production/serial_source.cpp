#include "commands/production/serial_source.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <utility>

#include "commands/chip/result.h"
#include "image/hex_file.h"
#include "platform/child_process.h"

namespace velnor::commands {

namespace {

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string hex_digits(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char pair[3];
  for (const std::uint8_t byte : bytes) {
    std::snprintf(pair, sizeof pair, "%02X", byte);
    text += pair;
  }
  return text;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hex bytes as parse_hex_bytes takes them, the first `room` of them into `out`, without a
// heap: their count, or nothing for a text that is not hex bytes.
std::optional<std::size_t> scan_hex_bytes(std::string_view text, std::uint8_t* out,
                                          std::size_t room) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == ':' || c == '-' || c == ' ') {
      // Between two bytes only.
      if (count == 0 || i + 1 >= text.size() || hex_digit(text[i + 1]) < 0) return std::nullopt;
      ++i;
      continue;
    }
    if (i + 1 >= text.size() || hex_digit(c) < 0 || hex_digit(text[i + 1]) < 0)
      return std::nullopt;
    if (count < room) out[count] = static_cast<std::uint8_t>(hex_digit(c) << 4 | hex_digit(text[i + 1]));
    ++count;
    i += 2;
  }
  if (count == 0) return std::nullopt;
  return count;
}

// A value of the field as one number: its bytes in address order, the first the most
// significant. The field holds at most 8 bytes, so every value of a run has its own key,
// and a set of them is a set of numbers, not of strings.
using Key = std::uint64_t;
static_assert(max_serial_bytes <= 8);

Key key_of(const std::uint8_t* bytes, std::size_t size) {
  Key key = 0;
  for (std::size_t i = 0; i < size; ++i) key = key << 8 | bytes[i];
  return key;
}

std::vector<std::uint8_t> bytes_of(Key key, int size) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  for (std::size_t i = bytes.size(); i-- > 0; key >>= 8) bytes[i] = static_cast<std::uint8_t>(key);
  return bytes;
}

// `number` in the field's bytes, as SerialField::encode gives them.
std::optional<Key> number_key(const SerialField& field, std::uint64_t number) {
  std::array<std::uint8_t, 8> out{};
  if (!field.encode_into(number, out.data())) return std::nullopt;
  return key_of(out.data(), static_cast<std::size_t>(field.bytes));
}

// The number whose bytes in the field are `key`: nothing for bytes no number gives (a
// nibble beyond 9 in BCD, a byte that is no digit in ASCII).
std::optional<std::uint64_t> key_number(const SerialField& field, Key key) {
  const auto size = static_cast<std::size_t>(field.bytes);
  std::uint64_t number = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t at = field.format == SerialFormat::le ? i : size - 1 - i;
    const auto byte = static_cast<unsigned>(key >> (8 * at) & 0xFF);
    switch (field.format) {
      case SerialFormat::le:
      case SerialFormat::be:
        number = number << 8 | byte;
        break;
      case SerialFormat::bcd:
        if ((byte >> 4) > 9 || (byte & 0xF) > 9) return std::nullopt;
        number = number * 100 + (byte >> 4) * 10 + (byte & 0xF);
        break;
      case SerialFormat::ascii:
        if (byte < '0' || byte > '9') return std::nullopt;
        number = number * 10 + (byte - '0');
        break;
    }
  }
  return number;
}

// The values a row of the log claims, in this field's bytes: its bytes when they are the
// field's size; for a number, the number as this field encodes it, and the bytes its
// own field (its serial_field column) gave the chip, when that is another encoding of
// the same size.
struct RowKeys {
  std::array<Key, 2> keys{};
  std::size_t count = 0;
  const Key* begin() const { return keys.data(); }
  const Key* end() const { return keys.data() + count; }
  void add(std::optional<Key> key) {
    if (key && (count == 0 || keys[0] != *key)) keys[count++] = *key;
  }
};

RowKeys row_keys(const PastRow& row, const SerialField& field) {
  RowKeys found;
  if (row.serial) {
    found.add(number_key(field, *row.serial));
    const std::string_view own = row.serial_field.text;
    const std::size_t format_at = own.rfind(':');
    const std::string size = ":" + std::to_string(field.bytes) + ":";
    if (row.serial_field.whole && format_at != std::string_view::npos &&
        own.substr(0, format_at + 1).ends_with(size)) {
      if (const auto format = serial_format_from_keyword(own.substr(format_at + 1))) {
        SerialField as_logged = field;
        as_logged.format = *format;
        found.add(number_key(as_logged, *row.serial));
      }
    }
    return found;
  }
  std::array<std::uint8_t, 8> bytes{};
  const auto count = scan_hex_bytes(row.serial_text.text, bytes.data(), bytes.size());
  if (count && *count == static_cast<std::size_t>(field.bytes)) found.add(key_of(bytes.data(), *count));
  return found;
}

// A set of keys in one array, open addressing: no node per value, so that a log of a
// million rows costs a few megabytes.
class KeySet {
 public:
  // False when `key` was in it already.
  bool insert(Key key) {
    if (key == 0) return !std::exchange(zero_, true);
    if ((size_ + 1) * 2 > slots_.size()) grow();
    Key& slot = find(key);
    if (slot == key) return false;
    slot = key;
    ++size_;
    return true;
  }
  bool contains(Key key) const {
    if (key == 0) return zero_;
    return !slots_.empty() && const_cast<KeySet*>(this)->find(key) == key;
  }
  std::size_t size() const { return size_ + (zero_ ? 1 : 0); }

 private:
  // The slot of `key`, or the empty one where it would go.
  Key& find(Key key) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask)
      if (slots_[i] == key || slots_[i] == 0) return slots_[i];
  }
  static std::size_t hash(Key key) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> 17 ^ key);
  }
  void grow() {
    std::vector<Key> old(std::max<std::size_t>(16, slots_.size() * 2), 0);
    old.swap(slots_);
    for (const Key key : old)
      if (key != 0) find(key) = key;
  }

  std::vector<Key> slots_;  // 0: empty
  std::size_t size_ = 0;    // keys in slots_
  bool zero_ = false;       // whether the key 0 is in the set
};

// --serial ADDR:START[:STEP]: the numbers in steps, a failed chip's given again unless
// --serial-on-fail discard.
class CounterSource final : public SerialSource {
 public:
  CounterSource(const SerialField& field, const image::FileImage& input, bool reuse)
      : SerialSource("", field, reuse), claimed_(field, input), next_(field.start) {}

 private:
  // Whatever source gave the row its number, the counter never gives that number again:
  // a list's or a generator's bytes count as the number they encode.
  void take_row(const PastRow& row) override {
    if (row.serial) return claimed_.take(row, row.serial, false);
    for (const Key key : row_keys(row, field())) claimed_.take(row, key_number(field(), key), true);
  }

  std::string resume_from(std::optional<long> count) override {
    const SerialField& f = field();
    const auto last = claimed_.highest();
    if (!last) return {};
    const std::optional<std::uint64_t> next = f.after(*last, 1);
    if (next && *next <= *next_) return {};
    next_ = next;
    if (!next_) {
      throw Refused("--serial: the log's rows claim numbers of this field up to " +
                    std::to_string(*last) + ", the last number 64 bits hold.");
    }
    const auto more = static_cast<std::uint64_t>(count.value_or(1) - 1);
    const std::optional<std::uint64_t> end = f.after(*next_, more);
    if (!end || *end > f.largest()) {
      throw Refused("--serial: the numbers from " + std::to_string(*next_) +
                    " on do not fit the field " + f.text() + " (at most " +
                    std::to_string(f.largest()) + ").");
    }
    return "The log's rows claim serial numbers of this file in " + f.text() + " up to " +
           std::to_string(*last) + ": going on from " + std::to_string(*next_) + ".";
  }

  SerialClaim next(int) override {
    const SerialField& f = field();
    const auto bytes = next_ ? f.encode(*next_) : std::nullopt;
    if (!bytes) {
      throw SerialsEnded("the next serial number" +
                             (next_ ? ", " + std::to_string(*next_) + "," : std::string()) +
                             " does not fit the field " + f.text() + ": the run stops here",
                         true);
    }
    SerialClaim claim{*bytes, *next_, std::to_string(*next_), std::nullopt};
    // Beyond 64 bits there is no next number: the next chip is refused one.
    next_ = f.after(*next_, 1);
    return claim;
  }

  // The number itself while no row claims it and no later one was given out.
  std::string safe_after(const SerialClaim& claim, bool claimed) const override {
    const std::optional<std::uint64_t> after = field().after(*claim.number, 1);
    const std::optional<std::uint64_t> safe = !claimed && after == next_ ? claim.number : next_;
    if (!safe) return "; no serial number of 64 bits is left";
    return "; the next safe serial number is " + std::to_string(*safe);
  }

  ClaimedSerials claimed_;
  std::optional<std::uint64_t> next_;  // the next number not yet given out
};

// A list's values as keys in the order of its lines, and where each line is: the file is
// read once, a piece at a time, and nothing of a line is kept but its key. A line number
// is kept only where blank or comment lines put it out of step with the value's place.
class ListIndex {
 public:
  static constexpr std::uint32_t empty = UINT32_MAX;  // a slot of no value
  static constexpr std::size_t most = empty;          // values a list may hold
  std::size_t size() const { return keys_.size(); }
  Key key(std::size_t i) const { return keys_[i]; }
  long line(std::size_t i) const {
    const auto after = std::upper_bound(steps_.begin(), steps_.end(), i,
                                        [](std::size_t at, const Step& s) { return at < s.from; });
    return static_cast<long>(i) + (after == steps_.begin() ? 1 : std::prev(after)->offset);
  }
  // The value's place, or nothing when it is none of the list's.
  std::optional<std::size_t> find(Key key) const {
    if (slots_.empty()) return std::nullopt;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == empty) return std::nullopt;
      if (keys_[slots_[i]] == key) return slots_[i];
    }
  }
  // A value at line `line`: the place of the same value earlier in the list, if any (then
  // it is not added).
  std::optional<std::size_t> add(Key key, long line) {
    if (const auto seen = find(key)) return seen;
    const long offset = line - static_cast<long>(keys_.size());
    if (offset != (steps_.empty() ? 1 : steps_.back().offset)) steps_.push_back({keys_.size(), offset});
    keys_.push_back(key);
    if (keys_.size() * 2 > slots_.size()) rehash();
    else place(static_cast<std::uint32_t>(keys_.size() - 1));
    return std::nullopt;
  }

 private:
  struct Step {
    std::size_t from;  // the first value of the step
    long offset;       // its line less its place
  };

  static std::size_t hash(Key key) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> 17 ^ key);
  }
  void place(std::uint32_t at) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash(keys_[at]) & mask;
    while (slots_[i] != empty) i = (i + 1) & mask;
    slots_[i] = at;
  }
  void rehash() {
    slots_.assign(std::max<std::size_t>(16, slots_.size() * 2), empty);
    for (std::size_t at = 0; at < keys_.size(); ++at) place(static_cast<std::uint32_t>(at));
  }

  std::vector<Key> keys_;
  std::vector<Step> steps_;
  std::vector<std::uint32_t> slots_;  // places in keys_, by their keys' hashes
};

// --serial-list FILE: its values in order, each line once.
class ListSource final : public SerialSource {
 public:
  ListSource(const std::string& path, const SerialField& field, bool reuse)
      : SerialSource("list " + path, field, reuse), path_(path) {
    // Through the suite's one opener: a regular file only, a FIFO refused, not waited on.
    std::unique_ptr<std::istream> opened;
    try {
      opened = image::open_for_reading(path, {.regular_only = true, .pending_stop = {}});
    } catch (const FileError& failed) {
      refuse(std::string("cannot be read: ") + failed.what());
    }
    read_lines(*opened);
    if (index_.size() == 0) refuse("holds no value");
  }

 private:
  [[noreturn]] void refuse(const std::string& why) const {
    throw Refused("--serial-list " + path_ + ": " + why + ".");
  }

  // A piece at a time; a line that runs past a piece is put together in `carried`.
  void read_lines(std::istream& in) {
    std::vector<char> piece(std::size_t{1} << 16);
    std::string carried;
    long number = 0;
    while (in) {
      in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
      std::string_view rest(piece.data(), static_cast<std::size_t>(in.gcount()));
      for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos;) {
        if (carried.empty()) {
          take_line(rest.substr(0, end), ++number);
        } else {
          carried.append(rest.substr(0, end));
          take_line(carried, ++number);
          carried.clear();
        }
        rest.remove_prefix(end + 1);
      }
      carried.append(rest);
    }
    if (!carried.empty()) take_line(carried, ++number);
  }

  void take_line(std::string_view text, long number) {
    const std::string_view value = trimmed(text);
    if (value.empty() || value.front() == '#') return;
    const std::string at = "line " + std::to_string(number) + ": ";
    const SerialField& f = field();
    Key key = 0;
    if (const auto n = parse_number(value)) {
      const auto encoded = number_key(f, *n);
      if (!encoded) {
        refuse(at + std::string(value) + " does not fit " + plural(f.bytes, "byte", "bytes") +
               " as " + std::string(serial_format_keyword(f.format)) + " (at most " +
               std::to_string(f.largest()) + ")");
      }
      key = *encoded;
      if (!first_number_) first_number_ = number;
    } else if (std::array<std::uint8_t, 8> bytes{};
               const auto count = scan_hex_bytes(value, bytes.data(), bytes.size())) {
      if (*count != static_cast<std::size_t>(f.bytes)) {
        refuse(at + std::string(value) + " is " + plural(static_cast<long>(*count), "byte", "bytes") +
               ", where the field holds " + std::to_string(f.bytes) + " (--serial-bytes)");
      }
      key = key_of(bytes.data(), *count);
      if (!first_bytes_) first_bytes_ = number;
    } else {
      refuse(at + "'" + std::string(value) + "' is neither a number (decimal, or hexadecimal after 0x) "
             "nor hex bytes");
    }
    // A list of bytes where one line happens to be all digits would put that line's
    // value in as a number: one kind to a list.
    if (first_number_ && first_bytes_) {
      refuse("line " + std::to_string(std::max(*first_number_, *first_bytes_)) + " gives " +
             (*first_number_ > *first_bytes_ ? "a number" : "bytes") + " where line " +
             std::to_string(std::min(*first_number_, *first_bytes_)) + " gives " +
             (*first_number_ > *first_bytes_ ? "bytes" : "a number") +
             ": a list holds one kind (write bytes with ':' between them, a hexadecimal "
             "number after 0x)");
    }
    numbers_ = first_number_.has_value();
    if (index_.size() >= ListIndex::most) refuse(at + "more values than a list may hold");
    const bool hex = value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
    if (const auto seen = index_.add(key, number)) {
      refuse(at + std::string(value) + " is line " + std::to_string(index_.line(*seen)) +
             "'s value again: no two chips may carry it");
    }
    hex_written_.push_back(hex);
  }

  // "1007", "0x3E9" where the list writes it so, or "0A:0B:0C:0D".
  std::string value_text(Key key, bool hex = false) const {
    if (!numbers_) return bytes_text(bytes_of(key, field().bytes));
    const std::uint64_t number = *key_number(field(), key);
    if (!hex) return std::to_string(number);
    std::string digits;
    for (std::uint64_t rest = number; digits.empty() || rest > 0; rest >>= 4)
      digits.insert(digits.begin(), "0123456789ABCDEF"[rest & 0xF]);
    return "0x" + digits;
  }

  SerialClaim entry(std::size_t place) const {
    const Key key = index_.key(place);
    SerialClaim claim;
    claim.bytes = bytes_of(key, field().bytes);
    if (numbers_) claim.number = key_number(field(), key);
    // Said as the list writes it: 0x1000 stays 0x1000.
    claim.text = value_text(key, hex_written_[place]);
    claim.line = index_.line(place);
    return claim;
  }

  // Any row whose value is one of this list's takes that value, whatever gave it. A
  // list's row also moves the list on after its line, wherever the list was named from.
  void take_row(const PastRow& row) override {
    if (!row.serial_text.whole) return;
    const bool list = row.serial_source.text.starts_with("list");
    for (const Key key : row_keys(row, field())) {
      const auto found = index_.find(key);
      if (!found) continue;
      if (taken_.empty()) taken_.resize(index_.size());
      if (!list && !taken_[*found]) ++skipped_;
      taken_[*found] = true;
      if (list && (!last_taken_ || *found > *last_taken_)) last_taken_ = *found;
    }
  }

  std::string resume_from(std::optional<long> count) override {
    if (last_taken_) next_ = *last_taken_ + 1;
    skip_taken();
    const std::size_t left = index_.size() - next_ - taken_after(next_);
    if (count && left < static_cast<std::size_t>(*count)) {
      refuse(plural(static_cast<long>(left), "value is", "values are") + " left" +
             (left > 0 ? " (from line " + std::to_string(index_.line(next_)) + ")" : "") +
             ", fewer than --count " + std::to_string(*count));
    }
    if (!last_taken_) {
      if (skipped_ == 0) return {};
      return "The log's rows of other serial sources claim " +
             plural(skipped_, "value", "values") + " of " + path_ + ", which no chip gets: " +
             plural(static_cast<long>(left), "value", "values") + " left.";
    }
    return "The log's rows claim values of " + path_ + " up to line " +
           std::to_string(index_.line(*last_taken_)) + ": going on from " +
           (left > 0 ? "line " + std::to_string(index_.line(next_)) : "its end") + ", " +
           plural(static_cast<long>(left), "value", "values") + " left.";
  }

  std::size_t taken_after(std::size_t from) const {
    if (taken_.empty()) return 0;
    return static_cast<std::size_t>(
        std::count(taken_.begin() + static_cast<long>(from), taken_.end(), true));
  }

  void skip_taken() {
    while (next_ < index_.size() && !taken_.empty() && taken_[next_]) ++next_;
  }

  SerialClaim next(int chip) override {
    skip_taken();
    if (next_ >= index_.size()) {
      throw SerialsEnded(path_ + " has no value left after line " +
                             std::to_string(index_.line(index_.size() - 1)) + " (" +
                             plural(static_cast<long>(index_.size()), "value", "values") +
                             "): the run ends before chip " + std::to_string(chip),
                         false);
    }
    return entry(next_++);
  }

  std::string safe_after(const SerialClaim& claim, bool claimed) const override {
    std::size_t safe = next_;
    if (!claimed && next_ > 0 && index_.line(next_ - 1) == claim.line) safe = next_ - 1;
    if (safe >= index_.size()) return "; " + path_ + " has no value left";
    return "; the next safe value is line " + std::to_string(index_.line(safe)) + " of " + path_;
  }

  std::string path_;
  ListIndex index_;
  std::vector<bool> hex_written_;  // each value's, in the index's order: written after 0x
  bool numbers_ = false;  // a list of numbers, not of bytes
  std::optional<long> first_number_;
  std::optional<long> first_bytes_;
  std::vector<bool> taken_;  // values the log's rows claim, by place
  std::optional<std::size_t> last_taken_;  // the last a list's row claims
  long skipped_ = 0;  // values only other sources' rows claim
  std::size_t next_ = 0;
};

// --serial-command CMD: run once per chip, it prints the chip's bytes.
class CommandSource final : public SerialSource {
 public:
  CommandSource(const std::string& text, const SerialField& field, bool reuse,
                std::chrono::milliseconds timeout, std::function<int()> pending_stop)
      : SerialSource("command " + text, field, reuse),
        text_(text),
        timeout_(timeout),
        pending_stop_(std::move(pending_stop)) {
    if (!platform::split_words(text, words_) || words_.empty())
      throw Refused("--serial-command " + text + ": give a program and its arguments, "
                    "quotes closed.");
  }

 private:
  // A generator's rows give the command its previous number; every row's number, the
  // counter's and a list's too, is one the command may not give again.
  void take_row(const PastRow& row) override {
    if (!row.serial_text.whole) return;
    const RowKeys keys = row_keys(row, field());
    if (!row.serial_source.text.starts_with("command")) {
      for (const Key key : keys) others_.insert(key);
      return;
    }
    if (keys.count == 0) return;
    used_.insert(keys.keys[0]);
    previous_ = bytes_of(keys.keys[0], field().bytes);
  }

  std::string resume_from(std::optional<long>) override {
    std::string said;
    if (used_.size() > 0) {
      said = "The log's rows claim " +
             plural(static_cast<long>(used_.size()), "serial number", "serial numbers") +
             " of serial commands, none of which is given again; the last, " +
             bytes_text(previous_) + ", goes to the command as VELNOR_PREVIOUS_SERIAL.";
    }
    if (others_.size() > 0) {
      if (!said.empty()) said += "\n";
      said += "The log's rows of other serial sources claim " +
              plural(static_cast<long>(others_.size()), "serial number", "serial numbers") +
              ", which the command may not give.";
    }
    return said;
  }

  [[noreturn]] void stop(const std::string& why) const {
    throw SerialsEnded("--serial-command " + text_ + ": " + why, true);
  }

  SerialClaim next(int chip) override {
    const platform::ChildOutcome run = platform::run_child(
        words_,
        {"VELNOR_CHIP=" + std::to_string(chip), "VELNOR_PREVIOUS_SERIAL=" + hex_digits(previous_),
         "VELNOR_SERIAL_BYTES=" + std::to_string(field().bytes)},
        timeout_, pending_stop_);
    if (run.stopped != 0) throw Stop(run.stopped);
    std::string message(trimmed(run.err));
    std::replace(message.begin(), message.end(), '\n', ' ');
    if (message.size() > 400) message = message.substr(0, 400) + "...";
    const std::string said = message.empty() ? "" : " (" + message + ")";
    if (!run.started) stop("cannot be run: " + message);
    if (run.timed_out) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%g",
                    std::chrono::duration<double>(timeout_).count());
      stop(std::string("gave no number within ") + seconds + " s and was stopped" + said);
    }
    if (run.signal != 0)
      stop("ended by signal " + std::to_string(run.signal) + said);
    if (run.status != 0) stop("failed with exit status " + std::to_string(run.status) + said);
    const std::string line(trimmed(run.out));
    if (line.find('\n') != std::string::npos)
      stop("printed more than one line; give the field's bytes in hex on one line");
    const auto bytes = parse_hex_bytes(line);
    if (!bytes) stop("printed '" + line.substr(0, 80) + "', not bytes in hex");
    if (bytes->size() != static_cast<std::size_t>(field().bytes)) {
      stop("printed " + plural(static_cast<long>(bytes->size()), "byte", "bytes") +
           " where the field holds " + std::to_string(field().bytes) + " (--serial-bytes)");
    }
    const Key key = key_of(bytes->data(), bytes->size());
    if (others_.contains(key) || !used_.insert(key))
      stop("printed " + bytes_text(*bytes) + ", which the log or an earlier chip claims already");
    previous_ = *bytes;
    return {*bytes, std::nullopt, bytes_text(*bytes), std::nullopt};
  }

  std::string safe_after(const SerialClaim&, bool) const override { return {}; }

  std::string text_;
  std::vector<std::string> words_;
  std::chrono::milliseconds timeout_;
  std::function<int()> pending_stop_;
  KeySet used_;    // every value a generator gave, in the log or this run
  KeySet others_;  // the values other sources' rows claim, that no generator gave
  std::vector<std::uint8_t> previous_;  // the last value a generator gave
};

}  // namespace
void SerialSource::take(const PastRow& row) {
  const std::lock_guard lock(mutex_);
  take_row(row);
}

std::string SerialSource::resume(std::optional<long> count) {
  const std::lock_guard lock(mutex_);
  return resume_from(count);
}

SerialClaim SerialSource::claim(int chip) {
  const std::lock_guard lock(mutex_);
  if (std::optional<SerialClaim> given = take_returned()) return std::move(*given);
  return next(chip);
}

std::optional<SerialClaim> SerialSource::again() {
  const std::lock_guard lock(mutex_);
  return take_returned();
}

std::optional<SerialClaim> SerialSource::take_returned() {
  if (returned_.empty()) return std::nullopt;
  SerialClaim given = std::move(returned_.front());
  returned_.pop_front();
  return given;
}


void SerialSource::failed(const SerialClaim& claim) {
  if (reuse_) returned(claim);
}

void SerialSource::returned(const SerialClaim& claim) {
  const std::lock_guard lock(mutex_);
  // The lowest first, as the counter always gave them.
  const auto at = std::find_if(returned_.begin(), returned_.end(), [&](const SerialClaim& c) {
    return c.line ? c.line > claim.line : c.number > claim.number;
  });
  returned_.insert(at, claim);
}

std::string SerialSource::next_safe(const SerialClaim& claim, bool claimed) const {
  const std::lock_guard lock(mutex_);
  return safe_after(claim, claimed);
}

std::unique_ptr<SerialSource> make_serial_source(const Request& request,
                                                 const image::FileImage& input,
                                                 std::function<int()> pending_stop) {
  const SerialField& field = *request.serial;
  if (!request.serial_list.empty()) {
    return std::make_unique<ListSource>(request.serial_list, field,
                                  request.serial_reuse.value_or(false));
  }
  if (!request.serial_command.empty()) {
    return std::make_unique<CommandSource>(request.serial_command, field,
                                     request.serial_reuse.value_or(false),
                                     request.serial_timeout, std::move(pending_stop));
  }
  return std::make_unique<CounterSource>(field, input, request.serial_reuse.value_or(true));
}

std::string bytes_text(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char pair[4];
  for (const std::uint8_t byte : bytes) {
    std::snprintf(pair, sizeof pair, text.empty() ? "%02X" : ":%02X", byte);
    text += pair;
  }
  return text;
}

std::optional<std::vector<std::uint8_t>> parse_hex_bytes(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == ':' || c == '-' || c == ' ') {
      // Between two bytes only.
      if (bytes.empty() || i + 1 >= text.size() || digit(text[i + 1]) < 0) return std::nullopt;
      ++i;
      continue;
    }
    if (i + 1 >= text.size() || digit(c) < 0 || digit(text[i + 1]) < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(digit(c) << 4 | digit(text[i + 1])));
    i += 2;
  }
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

}  // namespace velnor::commands
