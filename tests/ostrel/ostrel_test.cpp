/*
 * Runs the Intel HEX to binary conversion inside the test process, on files held in memory, and
 * checks its exit status, its printed text and the files it leaves. A test fills the memory files
 * and sets their failure switches, then calls convert() or run_with(), which collect the output
 * and split off the banner. Good and refused inputs are tables of cases, run by two fixtures
 * derived from the common one. Files and switches last from run to run within a test, so repeated
 * runs must reset what they rely on.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

#include "ostrel/ostrel.h"
#include "tests/ostrel/memory_files.h"
#include "tests/ostrel/worked_example.h"
#include "tests/support/hex_record.h"

namespace velnor::ostrel {
namespace {

const std::string banner_text =
    "\nThis utility converts Intel HEX files to Binary BIN files.(64k files max.) ";
const std::string syntax_text =
    "\n\nCorrect syntax for this program is\n"
    "ostrel [drive:][path]source filename (note no extension!!) \n";
const std::string disk_full_text = "\nInsufficient disk space on destination drive.\n";
// Records stand in input order (0000, 0010, 0008), not by address. Each line opens with a newline
// and none closes with one, so expected outputs join by plain concatenation. The last field is the
// checksum: 03+02+10 = 15H, and 100H - 15H = EBH.
const std::string worked_listing =
    "\n03 0000 00 02 00 10 EB"
    "\n05 0010 00 75 90 AA 80 FE BE"
    "\n02 0008 00 FE 00 F8"
    "\n00 0000 01 FF";
using testing::worked_bin;
using testing::worked_hex;

struct Outcome {
  int status;
  std::string out;
  std::string after_banner;  // what follows the two banner lines
};

class Ostrel : public ::testing::Test {
 protected:
  Outcome run_with(std::vector<std::string> args, const PendingStop& pending = {}) {
    std::ostringstream out;
    const int status = run(args, out, files, pending);
    Outcome result{status, out.str(), {}};
    const std::size_t banner = result.out.find(banner_text);
    // Without a banner after_banner stays empty, so exact comparisons with it fail instead of
    // substr() getting a meaningless position.
    if (banner != std::string::npos)
      result.after_banner = result.out.substr(banner + banner_text.size());
    return result;
  }
  // Replaces PROG.hex alone; a PROG.bin stored beforehand stays, which lets a test show what
  // becomes of an old output.
  Outcome convert(const std::string& hex) {
    files.files["PROG.hex"] = hex;
    return run_with({"ostrel", "PROG"});
  }

  testing::MemoryFiles files;
};

TEST_F(Ostrel, WorkedExample) {
  const Outcome r = convert(worked_hex);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.after_banner, "\nPROG.hex\nPROG.bin" + worked_listing + "\nConversion complete.");
  EXPECT_EQ(files.files["PROG.bin"], worked_bin);
  EXPECT_TRUE(files.committed);
}

TEST_F(Ostrel, CreditLineIsOneLineBeforeTheBanner) {
  const std::string out = run_with({"ostrel"}).out;
  const std::size_t banner = out.find(banner_text);
  ASSERT_NE(banner, std::string::npos);
  // The cut falls before the newline that opens the banner, so the credit's only newline must be
  // its own first character.
  const std::string credit = out.substr(0, banner);
  EXPECT_GT(credit.size(), 1u);
  EXPECT_EQ(credit.find('\n'), 0u);
  EXPECT_EQ(credit.find('\n', 1), std::string::npos);
}

TEST_F(Ostrel, ListingFieldsAreZeroFilledUpperCase) {
  image::HexRecord record;
  EXPECT_EQ(listing_line(record), "\n00 0000 00 00");
  record.nu = 2;
  record.address = 0x0A0B;
  record.type = 0x0A;
  record.bytes[0] = 0x00;
  record.bytes[1] = 0xab;
  // Printed as stored, not recomputed: the other fields add up to CCH, which would give a checksum
  // of 34H.
  record.checksum = 0x0F;
  EXPECT_EQ(listing_line(record), "\n02 0A0B 0A 00 AB 0F");
}

TEST_F(Ostrel, NamesTakeAnyBaseUnchanged) {
  std::ostringstream out;
  std::string wfile;
  std::string rfile;
  fnames(wfile, rfile, "PROG.HEX", out);
  EXPECT_EQ(rfile, "PROG.HEX.hex");
  EXPECT_EQ(wfile, "PROG.HEX.bin");
  EXPECT_EQ(out.str(), "\nPROG.HEX.hex\nPROG.HEX.bin");
  const std::string long_name = "/some/rather/long/directory/a_program_with_a_long_name";
  fnames(wfile, rfile, long_name, out);
  EXPECT_EQ(rfile, long_name + ".hex");
  EXPECT_EQ(wfile, long_name + ".bin");
}

// A zero-filled image with `parts` laid over it. Each part must end within `length`, or replace()
// makes the string longer: with length 21H, one byte at 20H takes the last place.
std::string bytes_at(std::size_t length, std::vector<std::pair<std::size_t, std::string>> parts) {
  std::string bin(length, '\0');
  for (const auto& [at, text] : parts) bin.replace(at, text.size(), text);
  return bin;
}

// 4096 records of 16 bytes, each byte being its row number plus its column, modulo 256: address
// 1234H holds 123H + 4 = 127H, cut to 27H. Neighbouring rows differ, so a row written one place
// off shows up.
std::string full_64k_hex() {
  std::string text;
  for (unsigned address = 0; address < 0x10000; address += 16) {
    std::uint8_t bytes[16];
    for (unsigned i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(address / 16 + i);
    text += test_support::hex_record(static_cast<std::uint16_t>(address), bytes);
    text += "\n";
  }
  return text + ":00000001FF\n";
}

std::string full_64k_bin() {
  std::string bin;
  for (unsigned address = 0; address < 0x10000; ++address)
    bin += static_cast<char>(((address / 16) + (address % 16)) & 0xFF);
  return bin;
}

struct ConversionCase {
  const char* name;
  std::string hex;
  std::string bin;
};

// Googletest finds this by argument-dependent lookup and prints the case's name instead of its
// contents, which can exceed 64 KB.
void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

class Conversion : public Ostrel, public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(Conversion, WritesTheImage) {
  const Outcome r = convert(GetParam().hex);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(files.files["PROG.bin"], GetParam().bin);
  EXPECT_TRUE(r.out.ends_with("\nConversion complete."));
}

// EndsAtTheHighestByte writes 32 bytes at 0, then repeats two of them at 10H: equal values may
// overlap, and the size stays 20H, not the 12H where the last data record ends.
// RunsPastFFFFIntoZero puts 11 22 at FFFEH and 33 44 at 0, as the address wraps at 16 bits.
// Single16ByteRecord passes its length because the literal starts with a zero byte, which would
// otherwise end the string at once.
INSTANTIATE_TEST_SUITE_P(
    Table, Conversion,
    ::testing::Values(
        ConversionCase{"LfOnly", image::cases::worked_text("\n"), worked_bin},
        ConversionCase{"DescendingOrder",
                       ":050010007590AA80FEBE\r\n:02000800fe00f8\r\n:03000000020010EB\r\n"
                       ":00000001FF\r\n",
                       worked_bin},
        ConversionCase{"Single16ByteRecord",
                       ":10000000000102030405060708090A0B0C0D0E0F78\r\n:00000001FF\r\n",
                       std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F",
                                   16)},
        ConversionCase{"GapsAreZero", ":020000001122CB\r\n:0100200033AC\r\n:00000001FF\r\n",
                       bytes_at(0x21, {{0, "\x11\x22"}, {0x20, "\x33"}})},
        ConversionCase{"EndsAtTheHighestByte",
                       ":20000000" + std::string(64, 'A') + "A0\r\n:02001000AAAA9A\r\n"
                       ":00000001FF\r\n",
                       std::string(32, '\xAA')},
        ConversionCase{"RunsPastFFFFIntoZero", ":04FFFE001122334455\r\n:00000001FF\r\n",
                       bytes_at(0x10000, {{0, "\x33\x44"}, {0xFFFE, "\x11\x22"}})},
        ConversionCase{"AddressRecordsOnlyListed",
                       ":020000040000FA\r\n:020000001122CB\r\n:0400000500000123D3\r\n"
                       ":00000001FF\r\n",
                       "\x11\x22"},
        ConversionCase{"EndRecordOnlyIsEmpty", ":00000001FF", ""},
        ConversionCase{"Full64k", full_64k_hex(), full_64k_bin()}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(Ostrel, AddressRecordsAppearInTheListing) {
  const Outcome r = convert(":020000040000FA\r\n:00000001FF\r\n");
  EXPECT_NE(r.out.find("\n02 0000 04 00 00 FA\n00 0000 01 FF"), std::string::npos) << r.out;
}

TEST_F(Ostrel, WrongArgumentCountShowsUsage) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"ostrel"}, std::vector<std::string>{"ostrel", "a", "b"}}) {
    const Outcome r = run_with(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.after_banner, syntax_text);
  }
}

TEST_F(Ostrel, InputThatCannotBeOpenedSaysWhyAndCreatesNoOutput) {
  Outcome r = run_with({"ostrel", "PROG"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.after_banner,
            "\nPROG.hex\nPROG.bin\nSource file not found\nPROG.hex: No such file or directory\n");
  files.files["PROG.hex"] = worked_hex;
  files.unreadable.insert("PROG.hex");
  r = run_with({"ostrel", "PROG"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.after_banner.ends_with("\nSource file not found\nPROG.hex: Permission denied\n"));
  // count() leaves the map alone, where operator[] would add an empty PROG.bin.
  EXPECT_EQ(files.files.count("PROG.bin"), 0u);
}

TEST_F(Ostrel, OutputThatCannotBeCreatedStopsBeforeAnyRecord) {
  files.uncreatable.insert("PROG.bin");
  const Outcome r = convert(worked_hex);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.after_banner, "\nPROG.hex\nPROG.bin\nCannot create PROG.bin: Permission denied\n");
}

struct RefusedCase {
  const char* name;
  std::string hex;
  std::string message;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedInput : public Ostrel, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedInput, NamesLineDropsOutput) {
  // A refused input removes an old output too; without this entry the count of 0 below could not
  // show that.
  files.files["PROG.bin"] = "old contents";
  const Outcome r = convert(GetParam().hex);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(files.files.count("PROG.bin"), 0u);
  EXPECT_TRUE(r.out.ends_with("\n" + GetParam().message + "\nConversion stopped, PROG.bin deleted.\n"))
      << r.out;
  EXPECT_EQ(r.out.find("Conversion complete."), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedInput,
    ::testing::Values(
        RefusedCase{"BadDigit", ":03000000020010EB\r\n:0200080Xfe00f8\r\n:00000001FF\r\n",
                    "Line 2: 'X' is not a hex digit"},
        RefusedCase{"NoEndRecord", ":03000000020010EB\r\n",
                    "Line 2: the file ends before its end record (type 01)"},
        RefusedCase{"EmptyInput", "", "Line 1: the file ends before its end record (type 01)"},
        RefusedCase{"Type06", ":00000006FA\n", "Line 1: record type 06 is not Intel HEX"},
        RefusedCase{"BadChecksum", ":03000000020010EB\r\n:02000800fe00f9\r\n:00000001FF\r\n",
                    "Line 2: checksum F9 found, F8 expected"},
        RefusedCase{"DataInEndRecord", ":02001001AABB88\r\n",
                    "Line 1: an end record (type 01) has no data, this one has 2 bytes"},
        RefusedCase{"NonZeroType02", ":020000021000EC\n",
                    "Line 1: type 02 record moves the addresses beyond 64 KB"},
        RefusedCase{"OverlapConflict", image::cases::overlap_text(0xEE),
                    "Line 2: address 0004H was given the value 05 on line 1"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(Ostrel, ReadErrorStopsTheConversionWithTheReason) {
  files.files["PROG.hex"] = worked_hex;
  files.files["PROG.bin"] = "old contents";
  // Opening succeeds and only reading fails, so the message differs from that of a source that
  // cannot be opened.
  files.read_error.insert("PROG.hex");
  const Outcome r = run_with({"ostrel", "PROG"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.after_banner, "\nPROG.hex\nPROG.bin\nPROG.hex: Input/output error\n"
                            "Conversion stopped, PROG.bin deleted.\n");
  EXPECT_EQ(files.files.count("PROG.bin"), 0u);
}

TEST_F(Ostrel, WriteFailingPartWayDeletesTheOutput) {
  // The image is 15H = 21 bytes long, so the eleventh put() fails. The listing is complete all the
  // same: the records are listed before the image is written out.
  files.fail_after = 10;
  const Outcome r = convert(worked_hex);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(files.files.count("PROG.bin"), 0u);
  EXPECT_EQ(r.after_banner, "\nPROG.hex\nPROG.bin" + worked_listing + disk_full_text);
  EXPECT_TRUE(files.dropped);
}

TEST_F(Ostrel, FailureAtCommitIsNotReportedAsComplete) {
  files.files["PROG.bin"] = "old contents";
  // Every put() succeeds and commit() alone fails. The memory output marks itself done before it
  // throws, so `dropped` stays false here.
  files.fail_commit = true;
  const Outcome r = convert(worked_hex);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(files.files.count("PROG.bin"), 0u);
  EXPECT_EQ(r.after_banner, "\nPROG.hex\nPROG.bin" + worked_listing + disk_full_text);
}

// A stop signal at any point of the run, its first look to its last: the output being
// made goes with its temporary, an old one stays as it was, and the status is 128 + N.
TEST_F(Ostrel, StopSignalLeavesTheOldOutputAndNoTemporary) {
  for (const int looks_before : {0, 2, 5}) {
    SCOPED_TRACE(looks_before);
    files.files["PROG.hex"] = worked_hex;
    files.files["PROG.bin"] = "old contents";
    files.dropped = false;
    int looks = 0;
    // SIGINT is returned at one look only, number looks_before + 1; later looks give 0 again, so
    // run() has to act on the first answer that is not 0.
    const Outcome r =
        run_with({"ostrel", "PROG"}, [&] { return looks++ == looks_before ? SIGINT : 0; });
    EXPECT_EQ(r.status, 128 + SIGINT);
    EXPECT_TRUE(r.out.ends_with("\nStopped: PROG.bin was not written.\n")) << r.out;
    EXPECT_EQ(r.out.find("Conversion complete."), std::string::npos);
    EXPECT_EQ(files.files["PROG.bin"], "old contents");
    // Only an output destroyed without commit sets this, so even a stop at the first look comes
    // after create().
    EXPECT_TRUE(files.dropped);
  }
}

}  // namespace
}  // namespace velnor::ostrel
