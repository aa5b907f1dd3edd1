/*
 * Texts go through read_file_image, and the tests compare the FileImage or the FormatError that
 * comes out; the writers are checked against literal records and then by reading their output
 * back. The tables of file_cases.h drive FileLoad and FileRefusal, one test for each case. Between
 * them stand tests of the format choice, of the image's own steps and of the two HEX address
 * rules. RoundTrip runs the external srec_cat through the shell and fails, rather than skips,
 * where that program cannot run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <cerrno>

#include "image/checksum.h"
#include "image/file_image.h"
#include "image/hex.h"
#include "tests/image/file_cases.h"
#include "tests/support/hex_record.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace velnor::image {

namespace file_cases {
// GoogleTest finds these by argument-dependent lookup, so they must stand in the namespace of the
// case types. Without them it would print a failing parameter as raw object bytes.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
}  // namespace file_cases

namespace {

using Bytes = std::vector<std::uint8_t>;
using file_cases::bytes_of;
using file_cases::hex_end;
using file_cases::lines;
using test_support::hex_record;

// The stream holds the string's full length, so binary texts with NULs arrive whole. Refusals pass
// through to the caller.
FileImage read(const std::string& text, std::optional<FileFormat> forced = {}) {
  std::istringstream input(text);
  return read_file_image(input, forced);
}

// A device image with erased runs and zeros in it, as a chip read gives one.
Bytes chip_bytes(std::size_t size) {
  Bytes bytes(size);
  // The first 20 of every 97 bytes are FF. Bytes 0 to 15 thus make a whole record of FF, which a
  // writer must not leave out, and later runs start at other places within a record, as at 97 and
  // 194. The first zero comes at 219: 219 * 7 + 3 is 1536, a multiple of 256.
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = i % 97 < 20 ? 0xFF : static_cast<std::uint8_t>((i * 7 + 3) & 0xFF);
  return bytes;
}

TEST(FileFormatChoice, ByContentFirstMarkAndByExtension) {
  // Blanks and line ends before the first mark are skipped. An S needs a digit after it to count
  // as an S-record, and whatever matches neither format is binary, an empty file included.
  const std::pair<std::string, FileFormat> contents[] = {
      {":00000001FF", FileFormat::hex},   {"\r\n \t\n:0000", FileFormat::hex},
      {"S1050000", FileFormat::srec},     {"\nS0", FileFormat::srec},
      {"SX", FileFormat::bin},            {"S", FileFormat::bin},
      {"", FileFormat::bin},              {"\n\n", FileFormat::bin},
      {std::string("\x02\x00\x10", 3), FileFormat::bin},  {"x:00000001FF", FileFormat::bin},
  };
  for (const auto& [start, format] : contents)
    EXPECT_EQ(detect_format(start), format) << '"' << start << '"';

  // Case does not matter and only the last extension counts. A name that is all extension, such as
  // .hex, has none.
  const std::pair<const char*, FileFormat> names[] = {
      {"a.hex", FileFormat::hex},   {"A.IHX", FileFormat::hex},  {"d/x.ihex", FileFormat::hex},
      {"p.s19", FileFormat::srec},  {"p.SREC", FileFormat::srec}, {"p.mot", FileFormat::srec},
      {"p.s", FileFormat::srec},    {"p.bin", FileFormat::bin},  {"p.hex.txt", FileFormat::bin},
      {"hex", FileFormat::bin},     {".hex", FileFormat::bin},   {"-", FileFormat::bin},
  };
  for (const auto& [name, format] : names) EXPECT_EQ(format_by_extension(name), format) << name;

  for (const FileFormat format : {FileFormat::hex, FileFormat::srec, FileFormat::bin})
    EXPECT_EQ(format_from_keyword(format_keyword(format)), format);
  // An extension, but not a keyword.
  EXPECT_EQ(format_from_keyword("ihex"), std::nullopt);
}

class FileLoad : public testing::TestWithParam<file_cases::LoadCase> {};

TEST_P(FileLoad, GivesOnlyItsBytes) {
  const file_cases::LoadCase& c = GetParam();
  const FileImage image = read(c.text, c.forced);
  EXPECT_EQ(image.format(), c.format);
  // -1 marks an address that is not given. FF could not do so, as it may also be a given value.
  std::vector<int> expected(address_space, -1);
  // `end` is one past the highest given address and stays 0 without data. For
  // SrecWideAddressAndEnds the count is 5 and the end 10000H.
  std::size_t count = 0, end = 0;
  for (const auto& [from, bytes] : c.given) {
    for (std::size_t i = 0; i < bytes.size(); ++i) expected[from + i] = bytes[i];
    count += bytes.size();
    end = std::max(end, from + bytes.size());
  }
  // The whole address space is walked, so a byte landing at a wrong address is caught too. ASSERT
  // stops at the first difference instead of reporting thousands.
  for (std::size_t a = 0; a < address_space; ++a) {
    const bool given = expected[a] >= 0;
    ASSERT_EQ(image.given(a), given) << "address 0x" << std::hex << a;
    ASSERT_EQ(image.at(a), given ? expected[a] : 0xFF) << "address 0x" << std::hex << a;
  }
  EXPECT_EQ(image.given_count(), count);
  EXPECT_EQ(image.end(), end);
}

INSTANTIATE_TEST_SUITE_P(Table, FileLoad, testing::ValuesIn(file_cases::load_cases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The program image's own steps keep what was given, and where the data ends, in step
// with the bytes: a fill gives nothing, a write (a chip read) gives what it writes.
TEST(FileImageSteps, FillAndWriteKeepGivenAndEndInStep) {
  // Starts from 00 to tell the image's own fill from the FF that is read past its last address.
  FileImage image(0x00);
  EXPECT_EQ(image.at(0), 0x00);
  EXPECT_EQ(image.at(address_space), 0xFF);
  image.write(0x10, Bytes{1, 2, 3});
  image.set(0x800, 9);
  EXPECT_EQ(image.given_count(), 4u);
  EXPECT_EQ(image.end(), 0x801u);
  // Counts 0x11, 0x12 and 0x800; the byte at 0x10 lies below the start.
  EXPECT_EQ(image.given_from(0x11), 3u);
  image.clear_data(0x400);  // the top byte stays given
  EXPECT_EQ(image.given_count(), 1u);
  EXPECT_EQ(image.end(), 0x801u);
  // The cleared range reads as erased, although the image began as 00 and held 1, 2, 3 at 0x10.
  EXPECT_EQ(image.device_bytes(0x13), Bytes(0x13, 0xFF));
  // Overwrites the one byte still given. It then holds 00 but no longer counts as given, so the
  // end falls back to 0.
  image.fill(0x800, 0x801, 0x00);
  EXPECT_EQ(image.end(), 0u);
  EXPECT_EQ(image.at(0x800), 0x00);
  // A range longer than the address space throws, whereas at() answers FF for a single address
  // beyond it.
  EXPECT_THROW(image.bytes(address_space + 1), std::out_of_range);
}

// One record reader, two address rules: where a file made for a larger part may land.
TEST(HexAddressRules, WrapOrRefuseBeyond64kAndTypes02And04) {
  struct Case {
    std::string text;
    const char* record;    // FormatError's message under HexAddresses::record, "" when read
    const char* extended;  // and under HexAddresses::extended
  };
  const Case cases[] = {
      {lines({hex_record(0xFFFF, Bytes{1, 2}), hex_end}), "",
       "Line 1: data at address 10000H lies beyond 64 KB"},
      {lines({":020000021000EC", hex_record(0, Bytes{1}), hex_end}),
       "Line 1: type 02 record moves the addresses beyond 64 KB",
       "Line 2: data at address 10000H lies beyond 64 KB"},
      {lines({":020000020100FB", hex_record(0, Bytes{1}), hex_end}),
       "Line 1: type 02 record moves the addresses beyond 64 KB", ""},
      {lines({":00000004FC", hex_end}), "",
       "Line 1: a type 04 record gives its address in 2 bytes, this one has 0"},
  };
  for (const Case& c : cases) {
    for (const HexAddresses rule : {HexAddresses::record, HexAddresses::extended}) {
      SCOPED_TRACE(c.text + (rule == HexAddresses::record ? " as record" : " as extended"));
      std::istringstream input(c.text);
      const std::string expected = rule == HexAddresses::record ? c.record : c.extended;
      try {
        read_hex(input, {.addresses = rule, .refuse_after_end = false, .listed = {}, .placed = {}});
        // Reached only when nothing was thrown. If a refusal was due, the failure prints the
        // message that did not come.
        EXPECT_EQ(expected, "");
      } catch (const FormatError& refused) {
        EXPECT_EQ(refused.what(), expected);
      }
    }
  }
}

TEST(FileImageOfADevice, ErasedWhereNotGivenCountsWhatIsBeyond) {
  const FileImage image =
      read(lines({hex_record(0x0001, Bytes{0x12}), hex_record(0x0400, Bytes{1, 2, 3, 4}),
                  hex_end}));
  Bytes expected(1024, 0xFF);
  expected[1] = 0x12;
  EXPECT_EQ(image.device_bytes(1024), expected);
  // The second record starts at 0x400, which is 1024, so its four bytes all lie just past the
  // device. From 0x402 two of them are left.
  EXPECT_EQ(image.given_from(1024), 4u);
  EXPECT_EQ(image.given_from(0x402), 2u);
  EXPECT_EQ(image.end(), 0x404u);
  EXPECT_FALSE(image.given(address_space));
  EXPECT_EQ(image.at(address_space), 0xFF);
}

class FileRefusal : public testing::TestWithParam<file_cases::RefusalCase> {};

TEST_P(FileRefusal, SaysWhatAndWhere) {
  const file_cases::RefusalCase& c = GetParam();
  // Only a FormatError is caught here; an exception of another type fails the test by itself.
  try {
    read(c.text, c.forced);
    FAIL() << "file accepted";
  } catch (const FormatError& refusal) {
    EXPECT_EQ(refusal.kind(), c.kind);
    EXPECT_EQ(refusal.line(), c.line);
    EXPECT_EQ(refusal.what(), c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FileRefusal, testing::ValuesIn(file_cases::refusal_cases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A stream whose reading fails part way, as a disk error does.
class FailingBuffer : public std::streambuf {
 public:
  // The get area points into first_, so the buffer must own the text for as long as it is read.
  // These characters are served without a call to underflow().
  explicit FailingBuffer(std::string first) : first_(std::move(first)) {
    setg(first_.data(), first_.data(), first_.data() + first_.size());
  }

 protected:
  // Called once the first characters are used up. Input functions of std::istream turn such an
  // exception into badbit unless the stream's exception mask has that bit, so a reader that takes
  // badbit for the end of the file would hide the error.
  int_type underflow() override { throw FileError(EIO); }

 private:
  std::string first_;
};

TEST(FileRead, ReadErrorReachesTheCallerInEveryFormat) {
  // One start for each format. Taken as the end of the file, the error would turn the first two
  // into a FormatError and let the third load as a complete file of two bytes.
  for (const std::string& first :
       {std::string(":0300"), std::string("S105"), std::string("\x02\x00", 2)}) {
    FailingBuffer buffer(first);
    std::istream input(&buffer);
    EXPECT_THROW(read_file_image(input), FileError) << first;
  }
}

TEST(FileWriters, LayOutRecordsAsOtherToolsDo) {
  // One more than a record holds, which gives a full record and one of a single byte. The S5
  // record counts these two and leaves out the header. The header's count 0C is nine characters,
  // two address bytes and the checksum.
  Bytes bytes(17);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(file_contents(FileFormat::hex, bytes),
            ":10000000000102030405060708090A0B0C0D0E0F78\n"
            ":0100100010DF\n"
            ":00000001FF\n");
  EXPECT_EQ(file_contents(FileFormat::srec, bytes, "AT89C1051"),
            "S00C0000415438394331303531E3\n"
            "S1130000000102030405060708090A0B0C0D0E0F74\n"
            "S104001010DB\n"
            "S5030002FA\n"
            "S9030000FC\n");
  EXPECT_EQ(file_contents(FileFormat::bin, bytes), std::string(bytes.begin(), bytes.end()));
}

// A part of a chip keeps its addresses: a shorter first record up to the next 16-byte
// line, then whole lines; binary has no addresses to keep.
TEST(FileWriters, APartFromAnAddressGivesEachRecordItsAddress) {
  // From 0x3FA to the next line at 0x400 there are 6 bytes; the other 14 (0E) follow in one
  // record, up to 0x40D. An empty name still gives an S0 record, without data.
  Bytes bytes(20);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(file_contents(FileFormat::hex, bytes, {}, 0x3FA),
            ":0603FA00000102030405EE\n"
            ":0E040000060708090A0B0C0D0E0F101112133F\n"
            ":00000001FF\n");
  EXPECT_EQ(file_contents(FileFormat::srec, bytes, "", 0x3FA),
            "S0030000FC\n"
            "S10903FA000102030405EA\n"
            "S1110400060708090A0B0C0D0E0F101112133B\n"
            "S5030002FA\n"
            "S9030000FC\n");
  EXPECT_EQ(file_contents(FileFormat::bin, bytes, {}, 0x3FA), std::string(bytes.begin(), bytes.end()));
  for (const FileFormat format : {FileFormat::hex, FileFormat::srec}) {
    SCOPED_TRACE(std::string(format_name(format)));
    const FileImage image = read(file_contents(format, bytes, "", 0x3FA));
    EXPECT_EQ(image.given_count(), bytes.size());
    // The address just below the part must stay not given: the short first record is not padded
    // back to the start of its line.
    EXPECT_FALSE(image.given(0x3F9));
    EXPECT_EQ(image.at(0x3FA), 0x00);
    EXPECT_EQ(image.at(0x40D), 0x13);
  }
}

TEST(Checksums, CrcOfZlibAndSixteenBitSum) {
  // The sum keeps its low 16 bits: 4096 * FF is FF000, shown as F000. In the last row the bytes
  // run through all 256 values eight times, 8 * 7F80 = 3FC00, shown as FC00. Leading zeros are
  // kept, as the empty input shows.
  const std::tuple<Bytes, const char*, const char*> table[] = {
      {bytes_of("123456789"), "CBF43926", "01DD"},
      {{}, "00000000", "0000"},
      {Bytes(4096, 0xFF), "F154670A", "F000"},
      {[] {
         Bytes b(2048);
         for (std::size_t a = 0; a < b.size(); ++a) b[a] = static_cast<std::uint8_t>(a * 7 + 3);
         return b;
       }(),
       "B9D45861", "FC00"},
  };
  for (const auto& [bytes, crc, sum] : table) {
    const Checksums figures = checksums(bytes);
    EXPECT_EQ(figures.crc32_text(), crc);
    EXPECT_EQ(figures.sum_text(), sum);
  }
}

// Every writer read back by this suite's reader and by srec_cat, and srec_cat's own HEX
// and S-record output of the image read by this suite, for each chip size.
class RoundTrip : public testing::TestWithParam<std::size_t> {
 protected:
  // GoogleTest makes a new fixture object for each test, so each chip size has a directory object
  // of its own.
  test_support::TempDir dir_;

  // srec_cat's conversion of `from`, which must pass without a word.
  std::string srec_cat(const std::string& from, const std::string& in_format,
                       const std::string& out_format) {
    const std::filesystem::path out = dir_ / "srec_cat.out";
    const test_support::ShellRun run = test_support::run_shell(
        "srec_cat '" + (dir_ / from).string() + "' " + in_format + " -o '" + out.string() + "' " +
        out_format + " 2>&1");
    // EXPECT, because ASSERT returns without a value and cannot stand in a function that returns a
    // string. Error output is merged into run.output, so a mere warning fails the check below.
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "");
    return dir_.read("srec_cat.out");
  }
};

TEST_P(RoundTrip, ThroughEveryWriterReaderAndSrecCat) {
  const Bytes bytes = chip_bytes(GetParam());
  const std::string raw(bytes.begin(), bytes.end());
  const std::pair<FileFormat, const char*> formats[] = {
      {FileFormat::hex, "-intel"}, {FileFormat::srec, "-motorola"}, {FileFormat::bin, "-binary"}};
  for (const auto& [format, srec_cat_format] : formats) {
    SCOPED_TRACE(std::string(format_name(format)));
    const std::string contents = file_contents(format, bytes, "AT89C4051");
    // No format is forced, so the content must lead to the right reader. The binary image starts
    // with FF and cannot be mistaken for a text format.
    const FileImage image = read(contents);
    EXPECT_EQ(image.format(), format);
    // Fails if a writer leaves out records that hold nothing but FF.
    EXPECT_EQ(image.given_count(), bytes.size());
    EXPECT_EQ(image.device_bytes(bytes.size()), bytes);

    dir_.write("ours", contents);
    EXPECT_EQ(srec_cat("ours", srec_cat_format, "-binary"), raw);

    dir_.write("image.bin", raw);
    // The other direction: srec_cat writes the format from the raw image, with its own choice of
    // record lengths and extra records, and this reader must get the same bytes.
    const FileImage theirs = read(srec_cat("image.bin", "-binary", srec_cat_format));
    EXPECT_EQ(theirs.format(), format);
    EXPECT_EQ(theirs.device_bytes(bytes.size()), bytes);
    EXPECT_EQ(theirs.end(), bytes.size());
  }
}

// These sizes are whole multiples of 16, so the writers' short last record is left to the
// FileWriters tests.
INSTANTIATE_TEST_SUITE_P(Chips, RoundTrip, testing::Values(1024, 2048, 4096),
                         [](const auto& param_info) { return std::to_string(param_info.param); });

}  // namespace
}  // namespace velnor::image
