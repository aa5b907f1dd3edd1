#include "image/file_image.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>
#include <streambuf>

#include "image/hex.h"
#include "image/hex_text.h"
#include "image/srec.h"
#include "platform/listed.h"

namespace velnor::image {

namespace {

using Kind = FormatError::Kind;

bool is_blank(int ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

// Where the first byte that is not blank stands in `start`; start.size() when none does.
std::size_t first_mark(std::string_view start) {
  std::size_t at = 0;
  while (at < start.size() && is_blank(static_cast<unsigned char>(start[at]))) ++at;
  return at;
}

// The line of `at` in `start`, as the record readers count lines.
std::size_t line_of(std::string_view start, std::size_t at) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < at; ++i) {
    if (start[i] == '\n' || (start[i] == '\r' && (i + 1 >= start.size() || start[i + 1] != '\n')))
      ++line;
  }
  return line;
}

// The stream again, with the bytes already taken to choose its format put back in front.
class Rejoined : public std::streambuf {
 public:
  Rejoined(std::string taken, std::streambuf& rest) : taken_(std::move(taken)), rest_(rest) {
    setg(taken_.data(), taken_.data(), taken_.data() + taken_.size());
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const std::streamsize got =
        rest_.sgetn(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    if (got <= 0) return traits_type::eof();
    setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::string taken_;
  std::streambuf& rest_;
  std::array<char, 16384> buffer_{};
};

// The blanks at the start, the first other byte and the one after it: enough to choose
// the format by. A file of nothing but blanks stops once it is too long to be an image.
std::string take_start(std::streambuf& source) {
  std::string start;
  for (;;) {
    const int ch = source.sbumpc();
    if (ch == std::char_traits<char>::eof()) break;
    start += static_cast<char>(ch);
    if (!is_blank(ch)) {
      const int next = source.sbumpc();
      if (next != std::char_traits<char>::eof()) start += static_cast<char>(next);
      break;
    }
    if (start.size() > address_space) break;
  }
  return start;
}

void give(GivenBytes& given, std::uint64_t address, std::uint8_t value, std::size_t line) {
  if (address >= address_space) {
    refuse_line(Kind::beyond_64k, line,
                "data at address " + address_text(address) + " lies beyond 64 KB");
  }
  if (const auto conflict = given.give(static_cast<std::uint16_t>(address), value, line))
    refuse_line(Kind::conflict, line, conflict_text(*conflict));
}

FileImage read_srec(std::istream& input) {
  SrecReader reader(input);
  GivenBytes given;
  std::uint64_t data_records = 0;
  bool counted = false;  // the last record read was a count
  for (;;) {
    // A file may end with its count, as srec_cat writes one without a start address: the
    // count has shown that no data record is missing.
    if (counted && reader.at_end()) break;
    const SrecRecord record = reader.read_record();
    counted = record.type == 5 || record.type == 6;
    std::string type = "S";  // with +=, as GCC 12 at -O3 warns of "S" + std::string
    type += std::to_string(record.type);
    if (record.type >= 1 && record.type <= 3) {
      ++data_records;
      for (std::size_t co = 0; co < record.nu; ++co)
        give(given, std::uint64_t{record.address} + co, record.bytes[co], record.line);
    } else if (record.type == 5 || record.type == 6) {
      if (record.nu != 0) {
        refuse_line(Kind::malformed, record.line,
                    "an " + type + " record holds only its count, this one has " +
                        plural(static_cast<long long>(record.nu), "data byte", "data bytes"));
      }
      if (record.address != data_records) {
        refuse_line(Kind::bad_count, record.line,
                    "the count record gives " +
                        plural(static_cast<long long>(record.address), "data record", "data records") + ", " +
                        plural(static_cast<long long>(data_records), "comes", "come") + " before it");
      }
    } else if (record.type >= 7) {
      if (record.nu != 0) {
        refuse_line(Kind::malformed, record.line,
                    "an " + type + " record holds only its start address, this one has " +
                        plural(static_cast<long long>(record.nu), "data byte", "data bytes"));
      }
      if (record.address >= address_space) {
        refuse_line(Kind::beyond_64k, record.line,
                    "start address " + address_text(record.address) + " lies beyond 64 KB");
      }
      reader.refuse_records_after_end(record.line);
      break;
    }
    // S0 is a header: a name or a comment, of no use to the image.
  }
  return {FileFormat::srec, given};
}

FileImage read_bin(std::streambuf& input) {
  std::vector<char> bytes(address_space + 1);
  std::size_t stored = 0;
  while (stored < bytes.size()) {
    const std::streamsize got = input.sgetn(bytes.data() + stored,
                                            static_cast<std::streamsize>(bytes.size() - stored));
    if (got <= 0) break;
    stored += static_cast<std::size_t>(got);
  }
  if (stored > address_space) {
    throw FormatError(Kind::too_large, 0,
                      "the file is longer than 64 KB, the most an image holds");
  }
  GivenBytes given;
  // A binary file has no lines: each byte is its first line's.
  for (std::size_t address = 0; address < stored; ++address)
    given.give(static_cast<std::uint16_t>(address), static_cast<std::uint8_t>(bytes[address]), 1);
  return {FileFormat::bin, given};
}

// The text formats, read from a stream that throws its read errors as they come.
FileImage read_hex_file(std::streambuf& input) {
  std::istream text(&input);
  text.exceptions(std::ios::badbit);
  return {FileFormat::hex, read_hex(text, {.addresses = HexAddresses::extended, .refuse_after_end = true, .listed = {}, .placed = {}})};
}

FileImage read_srec_file(std::streambuf& input) {
  std::istream text(&input);
  text.exceptions(std::ios::badbit);
  return read_srec(text);
}

std::string hex_file(std::span<const std::uint8_t> bytes, std::string_view, std::size_t start) {
  return hex_text(bytes, start);
}

std::string bin_file(std::span<const std::uint8_t> bytes, std::string_view, std::size_t) {
  return {bytes.begin(), bytes.end()};
}

// The file formats, as data: everything that names, detects, reads or writes one is
// drawn from this table. The text formats come first, binary (anything else) last.
struct FormatInfo {
  FileFormat format;
  std::string_view keyword;
  std::string_view name;
  std::span<const std::string_view> extensions;  // lower case
  // How its text starts at the first byte that is not blank, and whether a digit follows
  // that mark; empty for binary, which is what no text format's start is.
  std::string_view mark;
  bool digit_after_mark;
  std::string_view as_content;  // "Intel HEX": what a refusal says a file starts as
  FileImage (*read)(std::streambuf& input);
  std::string (*write)(std::span<const std::uint8_t> bytes, std::string_view header,
                       std::size_t start);
};

constexpr std::string_view hex_extensions[] = {".hex", ".ihx", ".ihex"};
constexpr std::string_view srec_extensions[] = {".s19", ".srec", ".mot", ".s"};
constexpr std::string_view bin_extensions[] = {".bin"};

constexpr auto formats = std::to_array<FormatInfo>({
    {FileFormat::hex, "hex", "Intel HEX", hex_extensions, ":", false, "Intel HEX",
     read_hex_file, hex_file},
    {FileFormat::srec, "srec", "S-record", srec_extensions, "S", true, "an S-record",
     read_srec_file, srec_text},
    {FileFormat::bin, "bin", "binary", bin_extensions, "", false, "binary", read_bin,
     bin_file},
});

const FormatInfo& info(FileFormat format) {
  return *std::find_if(formats.begin(), formats.end(),
                       [&](const FormatInfo& f) { return f.format == format; });
}

// Whether `start`, from its first byte that is not blank at `mark`, starts as `f` does.
bool starts_as(const FormatInfo& f, std::string_view start, std::size_t mark) {
  if (f.mark.empty() || start.substr(mark, f.mark.size()) != f.mark) return false;
  const std::size_t after = mark + f.mark.size();
  return !f.digit_after_mark ||
         (after < start.size() && std::isdigit(static_cast<unsigned char>(start[after])));
}

// A file that does not start as `forced` says, when the user named a text format.
void check_forced(FileFormat forced, std::string_view start) {
  const FormatInfo& wanted = info(forced);
  const std::size_t mark = first_mark(start);
  if (wanted.mark.empty() || mark == start.size()) return;  // a blank file ends early
  const char first = start[mark];
  if (first == wanted.mark.front()) return;
  const FormatInfo& content = info(detect_format(start));
  std::string why = "not an ";
  why += wanted.name;
  why += " file: it starts with ";
  if (content.mark.empty()) {
    why += shown_char(static_cast<unsigned char>(first));
    why += ", not ";
    why += shown_char(wanted.mark.front());
  } else {
    why += '\'';
    why += start.substr(mark, content.mark.size() + (content.digit_after_mark ? 1 : 0));
    why += "', as ";
    why += content.as_content;
    why += " does";
  }
  refuse_line(Kind::wrong_format, line_of(start, mark), why);
}

}  // namespace

std::string_view format_keyword(FileFormat format) { return info(format).keyword; }

std::optional<FileFormat> format_from_keyword(std::string_view keyword) {
  for (const FormatInfo& f : formats) {
    if (f.keyword == keyword) return f.format;
  }
  return std::nullopt;
}

std::string_view format_name(FileFormat format) { return info(format).name; }

FileFormat format_by_extension(const std::filesystem::path& name) {
  std::string extension = name.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  for (const FormatInfo& f : formats) {
    if (!extension.empty() &&
        std::find(f.extensions.begin(), f.extensions.end(), extension) != f.extensions.end())
      return f.format;
  }
  return FileFormat::bin;
}

FileFormat detect_format(std::string_view start) {
  const std::size_t mark = first_mark(start);
  for (const FormatInfo& f : formats)
    if (mark < start.size() && starts_as(f, start, mark)) return f.format;
  return FileFormat::bin;
}

std::string format_keywords(std::string_view between, std::string_view last) {
  return platform::listed(formats, [](const FormatInfo& f) { return f.keyword; }, last, between);
}

std::string format_names() {
  return platform::listed(formats, [](const FormatInfo& f) { return f.name; }, " or ");
}

std::string format_extensions() {
  std::string text;
  for (const FormatInfo& f : formats) {
    if (f.mark.empty()) continue;  // binary: every other name
    if (!text.empty()) text += ", ";
    bool first = true;
    for (const std::string_view extension : f.extensions) {
      if (!first) text += ' ';
      text += extension;
      first = false;
    }
  }
  return text;
}

FileImage::FileImage(std::uint8_t background, FileFormat format)
    : format_(format), bytes_(address_space, background), given_(address_space) {}

FileImage::FileImage(FileFormat format, const GivenBytes& given, std::uint8_t background)
    : FileImage(background, format) {
  take(given);
}

bool FileImage::given(std::size_t address) const {
  return address < address_space && given_[address];
}

std::uint8_t FileImage::at(std::size_t address) const {
  return address < address_space ? bytes_[address] : 0xFF;
}

std::size_t FileImage::given_from(std::size_t address) const {
  std::size_t count = 0;
  for (std::size_t a = address; a < end(); ++a) {
    if (given(a)) ++count;
  }
  return count;
}

void FileImage::check_range(std::size_t from, std::size_t to) const {
  // A device larger than the address space is a fault of the caller, not of a file.
  if (from > to || to > address_space) throw std::out_of_range("beyond the 64 KB image");
}

std::span<const std::uint8_t> FileImage::bytes(std::size_t size) const {
  check_range(0, size);
  return std::span(bytes_).first(size);
}

std::vector<std::uint8_t> FileImage::device_bytes(std::size_t size) const {
  const std::span<const std::uint8_t> device = bytes(size);
  return {device.begin(), device.end()};
}

void FileImage::fill(std::size_t from, std::size_t to, std::uint8_t value) {
  if (from >= to) return;
  check_range(from, to);
  std::fill(bytes_.begin() + static_cast<std::ptrdiff_t>(from),
            bytes_.begin() + static_cast<std::ptrdiff_t>(to), value);
  for (std::size_t a = from; a < to; ++a) {
    if (given_[a]) --count_;
    given_[a] = false;
  }
  while (end_ > 0 && !given_[end_ - 1]) --end_;
}

void FileImage::write(std::size_t address, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  check_range(address, address + bytes.size());
  for (const std::uint8_t byte : bytes) {
    bytes_[address] = byte;
    if (!given_[address]) ++count_;
    given_[address] = true;
    ++address;
  }
  end_ = std::max(end_, address);
}

void FileImage::take(const GivenBytes& given) {
  for (std::size_t a = 0; a < given.end(); ++a) {
    const auto address = static_cast<std::uint16_t>(a);
    if (given.given(address)) set(a, given.value(address));
  }
}

FileImage read_file_image(std::istream& input, std::optional<FileFormat> forced) {
  std::streambuf& source = *input.rdbuf();
  std::string start = take_start(source);
  const FileFormat format = forced.value_or(detect_format(start));
  if (forced) check_forced(*forced, start);
  Rejoined rejoined(std::move(start), source);
  // A read error reaches the caller as it was thrown.
  return info(format).read(rejoined);
}

std::string file_contents(FileFormat format, std::span<const std::uint8_t> bytes,
                          std::string_view header, std::size_t start) {
  return info(format).write(bytes, header, start);
}

}  // namespace velnor::image
