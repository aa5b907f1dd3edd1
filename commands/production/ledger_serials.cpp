/*
 * Gives a run's chips serial numbers that are claimed in the ledger the stations share. claim()
 * first uses up numbers left by failed chips, then turns to the request's list, its generator or,
 * with neither, the field's counter. The constructor settles whether failed numbers are used again
 * and checks that the ledger holds the list. The numbers waiting for reuse are guarded by mutex_,
 * which is released before the ledger is asked.
 */
#include "commands/production/ledger_serials.h"

#include <algorithm>
#include <iterator>

#include "commands/chip/result.h"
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

// `request` and `local` are kept by reference and must outlive this object, and `request` must
// name a serial field. Where the request does not say whether to reuse failed numbers, a counter's
// are reused and those of a list or a generator are not.
LedgerSerials::LedgerSerials(LineLedger& ledger, const Request& request, SerialSource& local,
                             std::uint64_t from)
    : request_(request), local_(local), field_(*request.serial), from_(from),
      reuse_(request.serial_reuse.value_or(request.serial_list.empty() &&
                                           request.serial_command.empty())) {
  if (request.serial_list.empty()) return;
  list_ = list_crc32(request.serial_list);
  const std::optional<long> lines = ledger.list_lines(list_);
  if (!lines)
    throw LedgerRefused("the ledger holds no list of CRC-32 " + list_ + " (" + request.serial_list +
                        "): load it once with velnor ledger add-list " + request.serial_list +
                        " --ledger URI");
  list_lines_ = *lines;
}

std::string LedgerSerials::said() const {
  if (!list_.empty())
    return "Serial numbers: the lines of " + request_.serial_list + " (CRC-32 " + list_ + ", " +
           plural(list_lines_, "line", "lines") + ") as the ledger gives them out.";
  if (!request_.serial_command.empty())
    return "Serial numbers: the generator's, each entered in the ledger before its chip.";
  return "Serial numbers: the ledger's counter of " + field_.text() + ", from " +
         std::to_string(from_) + " at the least.";
}

std::optional<SerialClaim> LedgerSerials::given_back() {
  const std::lock_guard lock(mutex_);
  if (returned_.empty()) return std::nullopt;
  SerialClaim again = std::move(returned_.front());
  returned_.pop_front();
  return again;
}

SerialClaim LedgerSerials::claim(LineLedger& ledger, const LedgerTag& tag) {
  // The value is claimed already, so the ledger is told just which chip has it now and no new
  // number is drawn.
  if (std::optional<SerialClaim> again = given_back()) {
    ledger.reclaim(field_.text(), again->text, tag);
    return *again;
  }
  if (!list_.empty()) return list_line(ledger, tag);
  if (!request_.serial_command.empty()) return generated(ledger, tag);
  return counter(ledger, tag);
}

SerialClaim LedgerSerials::counter(LineLedger& ledger, const LedgerTag& tag) {
  const std::uint64_t number = ledger.claim_counter(field_.text(), from_, field_.step, tag);
  // encode() gives nothing for a number the field cannot hold, and the run then ends rather than
  // write a shortened one.
  const auto bytes = field_.encode(number);
  if (!bytes)
    throw SerialsEnded("the ledger's next serial number, " + std::to_string(number) +
                           ", does not fit the field " + field_.text() + ": the run stops here",
                       true);
  return {*bytes, number, std::to_string(number), std::nullopt};
}

SerialClaim LedgerSerials::list_line(LineLedger& ledger, const LedgerTag& tag) {
  const std::optional<ClaimedLine> taken = ledger.claim_line(list_, field_.text(), tag);
  // The end of the list passes false, which sets it apart from the values that cannot be used,
  // which pass true.
  if (!taken)
    throw SerialsEnded("the ledger has no line of " + request_.serial_list +
                           " left that no station took: the run ends before chip " +
                           std::to_string(tag.chip),
                       false);
  SerialClaim claim;
  claim.line = taken->line;
  claim.text = taken->value;
  // `bytes` stays empty when the number does not fit the field or the text is of neither kind, and
  // the length check below then refuses it. Hex bytes of the wrong length fail there too: 0A:0B
  // gives 2 bytes and does not fit a field of 4.
  if (const auto number = parse_number(taken->value)) {
    claim.number = *number;
    if (const auto bytes = field_.encode(*number)) claim.bytes = *bytes;
  } else if (const auto bytes = parse_hex_bytes(taken->value)) {
    claim.bytes = *bytes;
  }
  if (claim.bytes.size() != static_cast<std::size_t>(field_.bytes))
    throw SerialsEnded("line " + std::to_string(taken->line) + " of the ledger's " +
                           request_.serial_list + ", " + taken->value + ", does not fit the field " +
                           field_.text() + ": chip " + std::to_string(tag.chip) +
                           " was not touched and the run stops",
                       true);
  return claim;
}

SerialClaim LedgerSerials::generated(LineLedger& ledger, const LedgerTag& tag) {
  // The generator runs first, since the ledger can judge a value only once it is printed.
  // claim_value() returns a holder when the value is taken, and nothing when it is now this
  // chip's.
  SerialClaim claim = local_.claim(tag.chip);
  const std::optional<std::string> holder =
      ledger.claim_value(field_.text(), claim.text, local_.name(), tag);
  if (holder)
    throw SerialsEnded("--serial-command " + request_.serial_command + ": printed " + claim.text +
                           ", which " + *holder + " holds in the ledger",
                       true);
  return claim;
}

void LedgerSerials::failed(const SerialClaim& claim) {
  if (!reuse_) return;
  const std::lock_guard lock(mutex_);
  // Keeps the queue in rising order of list line, or of number where there is no line, so that the
  // lowest is used first: 5 goes between 3 and 7.
  const auto at = std::find_if(returned_.begin(), returned_.end(), [&](const SerialClaim& c) {
    return c.line ? c.line > claim.line : c.number > claim.number;
  });
  returned_.insert(at, claim);
}

}  // namespace velnor::commands
