#include "commands/production/serial_source.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "commands/chip/result.h"
#include "image/hex_file.h"
#include "platform/child_process.h"

namespace velnor::commands {

namespace {

std::string trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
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

// --serial ADDR:START[:STEP]: the numbers in steps, a failed chip's given again unless
// --serial-on-fail discard.
class CounterSource final : public SerialSource {
 public:
  CounterSource(const SerialField& field, const image::FileImage& input, bool reuse)
      : SerialSource("", field, reuse), claimed_(field, input), next_(field.start) {}

 private:
  void take_row(const PastRow& row) override { claimed_.take(row); }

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
    std::istream& in = *opened;
    std::string text;
    long number = 0;
    std::optional<long> first_number;
    std::optional<long> first_bytes;
    while (std::getline(in, text)) {
      ++number;
      const std::string value = trimmed(text);
      if (value.empty() || value.front() == '#') continue;
      SerialClaim entry;
      entry.line = number;
      const std::string at = "line " + std::to_string(number) + ": ";
      if (const auto n = parse_number(value)) {
        const auto bytes = field.encode(*n);
        if (!bytes) {
          refuse(at + value + " does not fit " + plural(field.bytes, "byte", "bytes") + " as " +
                 std::string(serial_format_keyword(field.format)) + " (at most " +
                 std::to_string(field.largest()) + ")");
        }
        entry = {*bytes, *n, value, number};  // said as the list writes it: 0x1000
        if (!first_number) first_number = number;
      } else if (const auto bytes = parse_hex_bytes(value)) {
        if (bytes->size() != static_cast<std::size_t>(field.bytes)) {
          refuse(at + value + " is " + plural(static_cast<long>(bytes->size()), "byte", "bytes") +
                 ", where the field holds " + std::to_string(field.bytes) +
                 " (--serial-bytes)");
        }
        entry = {*bytes, std::nullopt, bytes_text(*bytes), number};
        if (!first_bytes) first_bytes = number;
      } else {
        refuse(at + "'" + value + "' is neither a number (decimal, or hexadecimal after 0x) "
               "nor hex bytes");
      }
      // A list of bytes where one line happens to be all digits would put that line's
      // value in as a number: one kind to a list.
      if (first_number && first_bytes) {
        refuse("line " + std::to_string(std::max(*first_number, *first_bytes)) + " gives " +
               (*first_number > *first_bytes ? "a number" : "bytes") + " where line " +
               std::to_string(std::min(*first_number, *first_bytes)) + " gives " +
               (*first_number > *first_bytes ? "bytes" : "a number") +
               ": a list holds one kind (write bytes with ':' between them, a hexadecimal "
               "number after 0x)");
      }
      const auto [seen, fresh] =
          by_value_.emplace(std::string(entry.bytes.begin(), entry.bytes.end()), entries_.size());
      if (!fresh) {
        refuse(at + entry.text + " is line " + std::to_string(*entries_[seen->second].line) +
               "'s value again: no two chips may carry it");
      }
      entries_.push_back(std::move(entry));
    }
    if (entries_.empty()) refuse("holds no value");
  }

 private:
  [[noreturn]] void refuse(const std::string& why) const {
    throw Refused("--serial-list " + path_ + ": " + why + ".");
  }

  // Any list's row whose value is one of this list's takes that value, and the list
  // goes on after the last line so taken, wherever the list was named from.
  void take_row(const PastRow& row) override {
    if (!row.serial_source.text.starts_with("list") || !row.serial_text.whole) return;
    std::vector<std::uint8_t> bytes;
    if (row.serial) {
      const auto encoded = field().encode(*row.serial);
      if (!encoded) return;
      bytes = *encoded;
    } else if (const auto given = parse_hex_bytes(row.serial_text.text)) {
      bytes = *given;
    } else {
      return;
    }
    const auto found = by_value_.find(std::string(bytes.begin(), bytes.end()));
    if (found == by_value_.end()) return;
    taken_.insert(found->second);
    if (!last_taken_ || found->second > *last_taken_) last_taken_ = found->second;
  }

  std::string resume_from(std::optional<long> count) override {
    if (last_taken_) next_ = *last_taken_ + 1;
    skip_taken();
    const std::size_t left = entries_.size() - next_;
    if (count && left < static_cast<std::size_t>(*count)) {
      refuse(plural(static_cast<long>(left), "value is", "values are") + " left" +
             (left > 0 ? " (from line " + std::to_string(*entries_[next_].line) + ")" : "") +
             ", fewer than --count " + std::to_string(*count));
    }
    if (!last_taken_) return {};
    return "The log's rows claim values of " + path_ + " up to line " +
           std::to_string(*entries_[*last_taken_].line) + ": going on from " +
           (left > 0 ? "line " + std::to_string(*entries_[next_].line) : "its end") + ", " +
           plural(static_cast<long>(left), "value", "values") + " left.";
  }

  void skip_taken() {
    while (next_ < entries_.size() && taken_.count(next_) > 0) ++next_;
  }

  SerialClaim next(int chip) override {
    skip_taken();
    if (next_ >= entries_.size()) {
      throw SerialsEnded(path_ + " has no value left after line " +
                             std::to_string(*entries_.back().line) + " (" +
                             plural(static_cast<long>(entries_.size()), "value", "values") +
                             "): the run ends before chip " + std::to_string(chip),
                         false);
    }
    return entries_[next_++];
  }

  std::string safe_after(const SerialClaim& claim, bool claimed) const override {
    std::size_t safe = next_;
    if (!claimed && next_ > 0 && entries_[next_ - 1].line == claim.line) safe = next_ - 1;
    if (safe >= entries_.size()) return "; " + path_ + " has no value left";
    return "; the next safe value is line " + std::to_string(*entries_[safe].line) + " of " +
           path_;
  }

  std::string path_;
  std::vector<SerialClaim> entries_;
  // Each value's entry, by its bytes (as strings: GCC 12 at -O3 takes a map of byte
  // vectors' comparison for an overread).
  std::map<std::string, std::size_t> by_value_;
  std::set<std::size_t> taken_;  // entries the log's rows claim
  std::optional<std::size_t> last_taken_;
  std::size_t next_ = 0;
};

// --serial-command CMD: run once per chip, it prints the chip's bytes.
class CommandSource final : public SerialSource {
 public:
  CommandSource(const std::string& text, const SerialField& field, bool reuse,
          std::chrono::milliseconds timeout)
      : SerialSource("command " + text, field, reuse), text_(text), timeout_(timeout) {
    if (!platform::split_words(text, words_) || words_.empty())
      throw Refused("--serial-command " + text + ": give a program and its arguments, "
                    "quotes closed.");
  }

 private:
  void take_row(const PastRow& row) override {
    if (!row.serial_source.text.starts_with("command") || !row.serial_text.whole) return;
    const auto bytes = parse_hex_bytes(row.serial_text.text);
    if (!bytes || bytes->size() != static_cast<std::size_t>(field().bytes)) return;
    used_.emplace(bytes->begin(), bytes->end());
    previous_ = *bytes;
  }

  std::string resume_from(std::optional<long>) override {
    if (used_.empty()) return {};
    return "The log's rows claim " +
           plural(static_cast<long>(used_.size()), "serial number", "serial numbers") +
           " of serial commands, none of which is given again; the last, " +
           bytes_text(previous_) + ", goes to the command as VELNOR_PREVIOUS_SERIAL.";
  }

  [[noreturn]] void stop(const std::string& why) const {
    throw SerialsEnded("--serial-command " + text_ + ": " + why, true);
  }

  SerialClaim next(int chip) override {
    const platform::ChildOutcome run = platform::run_child(
        words_,
        {"VELNOR_CHIP=" + std::to_string(chip), "VELNOR_PREVIOUS_SERIAL=" + hex_digits(previous_),
         "VELNOR_SERIAL_BYTES=" + std::to_string(field().bytes)},
        timeout_);
    std::string message = trimmed(run.err);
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
    const std::string line = trimmed(run.out);
    if (line.find('\n') != std::string::npos)
      stop("printed more than one line; give the field's bytes in hex on one line");
    const auto bytes = parse_hex_bytes(line);
    if (!bytes) stop("printed '" + line.substr(0, 80) + "', not bytes in hex");
    if (bytes->size() != static_cast<std::size_t>(field().bytes)) {
      stop("printed " + plural(static_cast<long>(bytes->size()), "byte", "bytes") +
           " where the field holds " + std::to_string(field().bytes) + " (--serial-bytes)");
    }
    if (!used_.emplace(bytes->begin(), bytes->end()).second)
      stop("printed " + bytes_text(*bytes) + ", which the log or an earlier chip claims already");
    previous_ = *bytes;
    return {*bytes, std::nullopt, bytes_text(*bytes), std::nullopt};
  }

  std::string safe_after(const SerialClaim&, bool) const override { return {}; }

  std::string text_;
  std::vector<std::string> words_;
  std::chrono::milliseconds timeout_;
  // Every value claimed, in the log or this run. Kept as strings of the bytes: GCC 12 at
  // -O3 takes the set of byte vectors' comparison for an overread.
  std::set<std::string> used_;
  std::vector<std::uint8_t> previous_;        // the last of them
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
  if (!returned_.empty()) {
    SerialClaim again = std::move(returned_.front());
    returned_.pop_front();
    return again;
  }
  return next(chip);
}


void SerialSource::failed(const SerialClaim& claim) {
  const std::lock_guard lock(mutex_);
  if (!reuse_) return;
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
                                                 const image::FileImage& input) {
  const SerialField& field = *request.serial;
  if (!request.serial_list.empty()) {
    return std::make_unique<ListSource>(request.serial_list, field,
                                  request.serial_reuse.value_or(false));
  }
  if (!request.serial_command.empty()) {
    return std::make_unique<CommandSource>(request.serial_command, field,
                                     request.serial_reuse.value_or(false),
                                     request.serial_timeout);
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
