/*
 * Keeps a station's results both in its own log and in the PostgreSQL ledger, and draws serial
 * numbers from that ledger. A claim is made in the ledger by claim_number() and then noted in the
 * log by claim(). record() writes a result to the log and holds the same row back until settle()
 * has synced the log and sends it on. Boards work through connections of their own, while mutex_
 * guards the table of connections and the rows held back.
 */
#include "commands/production/line_book.h"

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>

#include "commands/chip/result.h"
#include "commands/production/results_log.h"
#include "image/checksum.h"
#include "image/hex_file.h"

namespace velnor::commands {

std::string list_crc32(const std::string& path) {
  std::string bytes;
  try {
    const auto in = image::open_for_reading(path, {.regular_only = true, .pending_stop = {}});
    bytes.assign(std::istreambuf_iterator<char>(*in), std::istreambuf_iterator<char>());
  } catch (const FileError& failed) {
    throw Refused("--serial-list " + path + ": cannot be read: " + failed.what());
  }
  return image::checksums(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                    bytes.size()))
      .crc32_text();
}

namespace {

// The columns a log's rows have: all, or the first ones for a log of an earlier version.
std::size_t columns_of(const ResultsLog& log) {
  // Counting stops at the first column the log lacks, so the result is the length of the leading
  // part that the log and log_columns share.
  std::size_t columns = 0;
  while (columns < log_columns.size() && log.has_column(log_columns[columns])) ++columns;
  return columns;
}

}  // namespace

LineBook::LineBook(std::unique_ptr<PgLedger> first, std::string uri, Names names,
                   const Request& request, LogBook& journal, const ResultsLog& log,
                   SerialSource* source, std::uint64_t from)
    : uri_(std::move(uri)), names_(std::move(names)), request_(request), journal_(journal),
      columns_(columns_of(log)), source_(source), field_(request.serial), from_(from),
      spare_(std::move(first)) {
  // A run without serial numbers or without a list needs no lookup. The others use spare_ here,
  // before the first board takes it, so `first` must not be null for them.
  if (source_ == nullptr || request.serial_list.empty()) return;
  list_ = list_crc32(request.serial_list);
  const std::optional<long> lines = spare_->list_lines(list_);
  if (!lines)
    throw LedgerRefused("the ledger holds no list of CRC-32 " + list_ + " (" + request.serial_list +
                        "): load it once with velnor ledger add-list " + request.serial_list +
                        " --ledger URI");
  list_lines_ = *lines;
}

std::string LineBook::said() const {
  if (source_ == nullptr) return {};
  if (!list_.empty())
    return "Serial numbers: the lines of " + request_.serial_list + " (CRC-32 " + list_ + ", " +
           plural(list_lines_, "line", "lines") + ") as the ledger gives them out.";
  if (!request_.serial_command.empty())
    return "Serial numbers: the generator's, each entered in the ledger before its chip.";
  return "Serial numbers: the ledger's counter of " + field_->text() + ", from " +
         std::to_string(from_) + " at the least.";
}

// The board's own connection: the run's first for the first board that asks, and a new
// one for each other, made outside the lock so that no other board waits for it.
PgLedger& LineBook::connection(const std::string& board) {
  {
    const std::lock_guard lock(mutex_);
    std::unique_ptr<PgLedger>& own = connections_[board];
    // Moving spare_ leaves it null: the first board gets the run's connection, and the next one
    // finds its slot still empty and goes on to make its own.
    if (!own) own = std::move(spare_);
    if (own) return *own;
  }
  auto made = std::make_unique<PgLedger>(uri_);
  // The slot is looked up again because the lock was let go while connecting. One thread at a time
  // may ask for a given board: a second would replace, and so destroy, the connection the first
  // was handed.
  const std::lock_guard lock(mutex_);
  std::unique_ptr<PgLedger>& own = connections_[board];
  own = std::move(made);
  return *own;
}

LedgerTag LineBook::tag_of(const Result& chip) const {
  return {names_.station, chip.board, names_.run, journal_.run().job, chip.chip};
}

SerialClaim LineBook::claim_number(const Result& chip) {
  PgLedger& ledger = connection(chip.board);
  const LedgerTag tag = tag_of(chip);
  // Numbers given back go out before new ones are drawn.
  if (std::optional<SerialClaim> again = source_->again()) {
    try {
      ledger.reclaim(field_->text(), again->text, tag);
    } catch (...) {
      // The number has left the source by now, so it is put back before the error goes on;
      // otherwise a failed reclaim would lose it for the run's later chips.
      source_->returned(*again);
      throw;
    }
    return std::move(*again);
  }
  if (!list_.empty()) return list_line(ledger, tag);
  if (!request_.serial_command.empty()) return generated(ledger, tag);
  return counter(ledger, tag);
}

SerialClaim LineBook::counter(PgLedger& ledger, const LedgerTag& tag) {
  const std::uint64_t number = ledger.claim_counter(field_->text(), from_, field_->step, tag);
  // The ledger's counter knows nothing of the field's width, so the fit is checked here, after the
  // number is claimed.
  const auto bytes = field_->encode(number);
  if (!bytes)
    throw SerialsEnded("the ledger's next serial number, " + std::to_string(number) +
                           ", does not fit the field " + field_->text() + ": the run stops here",
                       true);
  return {*bytes, number, std::to_string(number), std::nullopt};
}

SerialClaim LineBook::list_line(PgLedger& ledger, const LedgerTag& tag) {
  const std::optional<ClaimedLine> taken = ledger.claim_line(list_, field_->text(), tag);
  if (!taken)
    throw SerialsEnded("the ledger has no line of " + request_.serial_list +
                           " left that no station took: the run ends before chip " +
                           std::to_string(tag.chip),
                       false);
  SerialClaim claim;
  claim.line = taken->line;
  claim.text = taken->value;
  // A number that encode() turns down leaves `bytes` empty, so the one length check below catches
  // it along with hex bytes that are too short or too long.
  if (const auto number = parse_number(taken->value)) {
    claim.number = *number;
    if (const auto bytes = field_->encode(*number)) claim.bytes = *bytes;
  } else if (const auto bytes = parse_hex_bytes(taken->value)) {
    claim.bytes = *bytes;
  }
  // The line is taken in the ledger by this point; the throw keeps it from reaching a chip.
  if (claim.bytes.size() != static_cast<std::size_t>(field_->bytes))
    throw SerialsEnded("line " + std::to_string(taken->line) + " of the ledger's " +
                           request_.serial_list + ", " + taken->value + ", does not fit the field " +
                           field_->text() + ": chip " + std::to_string(tag.chip) +
                           " was not touched and the run stops",
                       true);
  return claim;
}

SerialClaim LineBook::generated(PgLedger& ledger, const LedgerTag& tag) {
  // The value comes from the generator before the ledger sees it; a returned holder means it is in
  // use, and the run ends instead of asking for another.
  SerialClaim claim = source_->claim(tag.chip);
  const std::optional<std::string> holder =
      ledger.claim_value(field_->text(), claim.text, source_->name(), tag);
  if (holder)
    throw SerialsEnded("--serial-command " + request_.serial_command + ": printed " + claim.text +
                           ", which " + *holder + " holds in the ledger",
                       true);
  return claim;
}

// The ledger got this claim in claim_number(), so the started row goes to the log alone.
LedgerBook::Entry LineBook::claim(const Result& chip) { return journal_.claim(chip); }

// The row as the log holds it, so that a sync of the log knows it again: a log of an
// earlier version keeps its first columns alone.
LedgerBook::Entry LineBook::record(const Result& chip) {
  // Built once and used for both places, because result_row() stamps the current time: a second
  // call could give the ledger a row that differs from the log's.
  const nlohmann::ordered_json row = journal_.result_row(chip);
  const Entry entry = journal_.write(row);
  std::vector<std::string> cells = row_cells(row);
  // With 20 cells and a log of 18 columns, the last two are emptied and the row keeps its width.
  std::fill(cells.begin() + static_cast<std::ptrdiff_t>(columns_), cells.end(), std::string());
  const std::lock_guard lock(mutex_);
  // Filed under the log's entry number, which settle() is given. A claim's entry is not filed, so
  // settling one just syncs the log.
  unrecorded_.emplace(entry, std::pair(chip.board, LedgerRow{names_.run, std::move(cells)}));
  return entry;
}

void LineBook::settle(Entry entry) {
  std::optional<std::pair<std::string, LedgerRow>> row;
  {
    const std::lock_guard lock(mutex_);
    if (const auto it = unrecorded_.find(entry); it != unrecorded_.end()) {
      // Taken out under the lock, then sent without it, so that a slow sync or commit does not
      // hold up other boards. The row leaves the table even if a later step throws, so it is sent
      // once at most.
      row = std::move(it->second);
      unrecorded_.erase(it);
    }
  }
  // The log comes first: a row the ledger then fails to take is already on disk, where velnor
  // ledger sync can find it.
  journal_.settle(entry);
  if (!row) return;
  // connection() is inside the try as well, so failing to connect is reported in the same way as
  // failing to record.
  try {
    // The row is in the log, synced: the ledger's commit need not wait for its disk.
    connection(row->first).record(names_.station, {row->second}, PgLedger::Flush::later);
  } catch (const LedgerLost&) {
    // Passed on unchanged, where the handler below would make a new error from the message alone.
    throw;
  } catch (const Error& failed) {
    // Refused or not, the row is the log's alone now.
    throw LedgerLost(failed.what());
  }
}

}  // namespace velnor::commands
