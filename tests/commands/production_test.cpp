// velnor program --repeat and velnor check on the simulated board: a tray of chips, the
// results log, serial numbers, the refusals before the first chip, and the board
// check's verdicts.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "commands/chip/command_io.h"
#include "commands/command_main.h"
#include "commands/production/results_log.h"
#include "commands/run.h"

#include "image/checksum.h"
#include "platform/error.h"
#include "programmer/board_settings.h"
#include "sim/sim_board.h"
#include "sim/state_file.h"
#include "tests/commands/command_run.h"
#include "tests/support/forwarding_board.h"
#include "tests/commands/kept_io.h"

namespace velnor::commands::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using nlohmann::json;
using sim::ChipType;

// 1 KB with no FF, so that every byte is programmed: it fits every chip.
std::string image_text(unsigned seed = 1) {
  // The bytes rise in steps of 7 modulo 255 and so never reach FF. Seed 1 starts at 31 and gives
  // 00 at index 32, where 224 + 31 is 255. Seed 2 starts at 62 and differs from seed 1 in every
  // byte, which makes it a clearly different file.
  std::string bytes(1024, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((i * 7 + seed * 31) % 0xFF);
  return bytes;
}

// The tray's chips, erased, one state file each.
void fill_tray(const TempDir& dir, const std::vector<std::pair<std::string, ChipType>>& chips,
               const std::string& tray = "tray") {
  // An empty list still makes the folder, which is how the test of an empty tray gets one. The
  // parent is the test's folder, so tray names have a single level.
  fs::create_directory(dir / tray);
  for (const auto& [name, type] : chips)
    sim::save_state(dir / (tray + "/" + name), type, sim::erased_contents(type));
}

// A tray has no state= part: each file in the folder is a chip and keeps its own contents.
std::string tray_board(const std::string& tray = "tray") {
  return "sim:clock=virtual,tray=" + tray;
}

// RFC 4180 records of a CSV text, a record per line (the log's fields hold no line end).
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // A line starts with one empty field, so fields.back() is valid from the first character on,
    // and an empty line yields one empty field.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      // This has to be tested before the single quote below. Inside quotes a doubled quote stands
      // for one quote character: "a""b" gives a"b. The length check keeps the look ahead within
      // the line.
      if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = !quoted;
      } else if (c == ',' && !quoted) {
        // A comma inside quotes is data and falls through to the last branch. One at the end of a
        // line opens a last, empty field, so a row whose fault is empty still has all its columns.
        fields.emplace_back();
      } else {
        fields.back() += c;
      }
    }
    rows.push_back(fields);
  }
  return rows;
}

// Parsed without exceptions: a line that is not JSON becomes a discarded value in its place, so
// the number of rows still equals the number of lines and a size check stays meaningful.
std::vector<json> json_rows(const std::string& text) {
  std::vector<json> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    rows.push_back(json::parse(line, nullptr, false));
  return rows;
}

// `address` must not lie beyond the end of `bytes`, or substr throws. If fewer than `n` bytes
// follow, the result is shorter and the comparison fails.
std::string at(const std::string& bytes, std::size_t address, std::size_t n) {
  return bytes.substr(address, n);
}

// "CRC-32 F4DDCEED, sum F6AA" of bytes.
std::string figures(const std::string& bytes) {
  const image::Checksums sums = image::checksums(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return "CRC-32 " + sums.crc32_text() + ", sum " + sums.sum_text();
}

std::string crc_of(const std::string& bytes) { return figures(bytes).substr(7, 8); }

TEST(ProductionRun, ATrayOfFiveChipsWithRowsSerialsAndCounts) {
  TempDir dir;
  fill_tray(dir, {{"01", ChipType::at89c2051},
                  {"02", ChipType::at89c2051},
                  {"03.noprog", ChipType::at89c2051},
                  {"04", ChipType::at89c4051},
                  {"05", ChipType::at89c2051}});
  dir.write("image.bin", image_text());
  // The log is a link: its rows go to the file it points to, and the link stays.
  dir.write("batch.csv", "");
  fs::create_symlink("batch.csv", dir / "log.csv");
  RunOptions options;
  options.board = tray_board();
  const Outcome run = run_velnor(dir,
                                 {"program", "image.bin", "--repeat", "--count", "5", "--yes",
                                  "--port", "1", "--serial", "0x7FC:1000", "--log", "log.csv"},
                                 options);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("chip 1: passed  AT89C2051  serial 1000  chip CRC-32 "), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("chip 3: failed: 1028 locations differ from the file  AT89C2051  "
                         "serial 1002"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(std::regex_search(
      run.err, std::regex("velnor program --repeat: 5 chips, 4 passed, 1 failed; [0-9]+ chips "
                          "per hour\n")))
      << run.err;
  EXPECT_EQ(run.err.find("protocol fault"), std::string::npos) << run.err;

  ASSERT_TRUE(fs::is_symlink(dir / "log.csv"));
  // Before each chip is touched, a row claims its number: the chip's own row follows it.
  std::vector<std::vector<std::string>> rows;
  const auto all_rows = csv_rows(dir.read("batch.csv"));
  ASSERT_EQ(all_rows.size(), 11u) << dir.read("batch.csv");
  rows.push_back(all_rows[0]);
  for (std::size_t i = 1; i + 1 < all_rows.size(); i += 2) {
    const std::vector<std::string>& claim = all_rows[i];
    const std::vector<std::string>& chip = all_rows[i + 1];
    EXPECT_EQ(claim[9], "started");
    EXPECT_EQ(claim[1], chip[1]);
    EXPECT_EQ(claim[7], chip[7]);
    EXPECT_EQ(claim[8], chip[8]);
    // The chip is not known yet: the file's figures over the largest device.
    EXPECT_EQ(claim[3], crc_of(image_text() + std::string(3072, '\xFF')));
    EXPECT_EQ(claim[4] + claim[5] + claim[6] + claim[10] + claim[12] + claim[13], "");
    rows.push_back(chip);
  }
  EXPECT_EQ(rows[0], (std::vector<std::string>{"time", "chip", "file", "file_crc32", "chip_crc32",
                                               "device", "signature", "serial", "serial_field",
                                               "result", "differing", "lock_bits", "seconds",
                                               "fault", "serial_source", "serial_line", "job",
                                               "job_crc32", "board"}));
  const struct {
    const char* file;
    const char* device;
    const char* serial;
    const char* result;
    const char* differing;
    const char* serial_bytes;  // in the chip's state file at 07FCH
  } expected[] = {
      {"01", "AT89C2051", "1000", "passed", "0", "\xE8\x03\x00\x00"},
      {"02", "AT89C2051", "1001", "passed", "0", "\xE9\x03\x00\x00"},
      {"03.noprog", "AT89C2051", "1002", "failed", "1028", "\xFF\xFF\xFF\xFF"},
      // The failed chip's number goes to the next one.
      {"04", "AT89C4051", "1002", "passed", "0", "\xEA\x03\x00\x00"},
      {"05", "AT89C2051", "1003", "passed", "0", "\xEB\x03\x00\x00"},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(expected[i].file);
    const std::vector<std::string>& row = rows[i + 1];
    ASSERT_EQ(row.size(), 19u);
    // No list, no generator, no job: their columns are empty.
    EXPECT_EQ(row[14] + row[15] + row[16] + row[17], "");
    EXPECT_EQ(row[18], "LPT1");
    EXPECT_TRUE(std::regex_match(
        row[0], std::regex("20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]Z")))
        << row[0];
    EXPECT_EQ(row[1], std::to_string(i + 1));
    EXPECT_EQ(row[2], "image.bin");
    EXPECT_EQ(row[5], expected[i].device);
    EXPECT_EQ(row[6], std::string(expected[i].device) == "AT89C4051" ? "1E 41" : "1E 21");
    EXPECT_EQ(row[7], expected[i].serial);
    EXPECT_EQ(row[8], "07FCH:4:le");
    EXPECT_EQ(row[9], expected[i].result);
    EXPECT_EQ(row[10], expected[i].differing);
    EXPECT_EQ(row[13].empty(), std::string(expected[i].result) == "passed");
    const std::string chip = dir.read("tray/" + std::string(expected[i].file));
    EXPECT_EQ(at(chip, 0x7FC, 4), std::string(expected[i].serial_bytes, 4));
    if (std::string(expected[i].result) == "passed") {
      EXPECT_EQ(at(chip, 0, 1024), image_text());
    }
  }
  // The file's figures are the same for chips of one size; each chip's differ by its number.
  EXPECT_EQ(rows[1][3], rows[2][3]);
  EXPECT_NE(rows[1][3], rows[4][3]);
  EXPECT_NE(rows[1][4], rows[2][4]);
}

// Each CRC-32 and sum shown, put in the JSON or logged says whose it is: the chip's from
// its read-back, the file's over the device; a chip that failed before any read-back has
// no figures of its own, and never the file's in their place.
TEST(Checksums, EachFigureSaysWhoseItIs) {
  const std::string file = image_text() + std::string(1024, '\xFF');  // over an AT89C2051
  const std::string blank(2048, '\xFF');
  struct Chip {
    const char* chip;  // the chip's own bytes, or null for none
    const char* file;
    std::string line;  // in the result line
  };
  const std::string both = "chip and file " + figures(file);
  const std::string failed_read = "chip " + figures(blank) + ", file " + figures(file);
  const struct {
    const char* name;
    std::string board;
    std::vector<std::string> args;
    int status;
    std::vector<Chip> chips;  // the command's one chip, or a run's chips in order
  } cases[] = {
      {"verify of a blank chip", "chip=2051", {"verify", "image.bin"}, 1,
       {{"blank", "file", "differ from the file; AT89C2051 (signature 1E 21), " + failed_read}}},
      {"program", "chip=2051", {"program", "image.bin"}, 0, {{"file", "file", both}}},
      {"program without verify", "chip=2051", {"program", "image.bin", "--no-verify"}, 0,
       {{nullptr, "file", "programmed, file " + figures(file)}}},
      {"program on a chip that is never ready", "chip=2051,fault=busy", {"program", "image.bin"},
       1, {{nullptr, "file", "the board's power; AT89C2051 (signature 1E 21), file " + figures(file)}}},
      {"read", "chip=2051", {"read", "back.bin"}, 0, {{"blank", nullptr, "chip " + figures(blank)}}},
      // Without --serial too, the log has the file's figures.
      {"a production run",
       "tray=tray",
       {"program", "image.bin", "--repeat", "--count", "3", "--log", "run.csv"},
       1,
       {{"file", "file", "chip 1: passed  AT89C2051  chip and file CRC-32 " + crc_of(file) + "  "},
        {"blank", "file",
         "chip 2: failed: 1024 locations differ from the file  AT89C2051  chip CRC-32 " +
             crc_of(blank) + "  file CRC-32 " + crc_of(file) + "  "},
        {nullptr, "file",
         "board's power  AT89C2051  file CRC-32 " + crc_of(file) + "  "}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fill_tray(dir, {{"01", ChipType::at89c2051},
                    {"02.noprog", ChipType::at89c2051},
                    {"03.busy", ChipType::at89c2051}});
    dir.write("image.bin", image_text());
    RunOptions options;
    options.board = "sim:clock=virtual," + c.board + (c.board == "tray=tray" ? "" : ",state=chip.state");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--yes", "--port", "1", "--json"});
    const Outcome run = run_velnor(dir, args, options);
    EXPECT_EQ(run.status, c.status) << run.err;
    const std::vector<json> out = json_rows(run.out);
    const auto rows = csv_rows(dir.read("run.csv"));
    ASSERT_GE(out.size(), c.chips.size()) << run.out;
    const auto crc = [&](const char* whose) -> std::string {
      if (whose == nullptr) return "";
      return crc_of(std::string(whose) == "file" ? file : blank);
    };
    for (std::size_t i = 0; i < c.chips.size(); ++i) {
      SCOPED_TRACE(i + 1);
      const Chip& chip = c.chips[i];
      EXPECT_NE(run.err.find(chip.line), std::string::npos) << run.err;
      const auto json_crc = [](const json& value) {
        return value.is_null() ? std::string() : value.get<std::string>();
      };
      EXPECT_EQ(json_crc(out[i]["chip_crc32"]), crc(chip.chip)) << out[i];
      EXPECT_EQ(json_crc(out[i]["file_crc32"]), crc(chip.file)) << out[i];
      EXPECT_EQ(out[i]["chip_sum"].is_null(), chip.chip == nullptr) << out[i];
      EXPECT_EQ(out[i]["file_sum"].is_null(), chip.file == nullptr) << out[i];
      if (rows.empty()) continue;
      ASSERT_GT(rows.size(), i + 1);
      EXPECT_EQ(rows[i + 1][3], crc(chip.file));
      EXPECT_EQ(rows[i + 1][4], crc(chip.chip));
    }
  }
}

TEST(ProductionRun, StopOnFailEndsTheRunAtTheFirstFailure) {
  TempDir dir;
  fill_tray(dir, {{"01", ChipType::at89c2051},
                  {"02.busy", ChipType::at89c2051},
                  {"03", ChipType::at89c2051}});
  dir.write("image.bin", image_text());
  const std::string untouched = dir.read("tray/03");
  RunOptions options;
  options.board = tray_board();
  const Outcome run = run_velnor(dir,
                                 {"program", "image.bin", "--repeat", "--count", "3", "--yes",
                                  "--port", "1", "--stop-on-fail"},
                                 options);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("chip 2: failed: the chip did not become ready"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("2 chips, 1 passed, 1 failed"), std::string::npos) << run.err;
  EXPECT_EQ(dir.read("tray/03"), untouched);
}

TEST(ProductionRun, ARerunResumesAtTheNextNumberKeepingTheLog) {
  TempDir dir;
  dir.write("image.bin", image_text());
  dir.write("other.bin", image_text(2));
  const std::vector<std::string> args = {"--repeat", "--count", "2", "--yes", "--port", "1",
                                         "--serial", "0x7F0:500:10", "--serial-format", "ascii",
                                         "--serial-bytes", "5", "--log", "run.jsonl"};
  const auto program = [&](const std::string& file, const std::string& tray) {
    fill_tray(dir, {{"a", ChipType::at89c2051}, {"b", ChipType::at89c2051}}, tray);
    RunOptions options;
    options.board = tray_board(tray);
    std::vector<std::string> words{"program", file, "--json"};
    words.insert(words.end(), args.begin(), args.end());
    return run_velnor(dir, words, options);
  };
  Outcome run = program("image.bin", "first");
  ASSERT_EQ(run.status, 0) << run.err;
  // --json: an object per chip, then the run's.
  const std::vector<json> out = json_rows(run.out);
  ASSERT_EQ(out.size(), 3u) << run.out;
  EXPECT_EQ(out[1]["chip"], 2);
  EXPECT_EQ(out[1]["serial"], 510);
  EXPECT_EQ(out[1]["result"], "passed");
  EXPECT_EQ(out[2]["passed"], 2);
  EXPECT_EQ(out[2]["exit_status"], 0);
  // A row cut short, as by a full disk, stays where it is.
  const std::string held = dir.read("run.jsonl") + "{\"time\":\"2026";
  dir.write("run.jsonl", held);

  run = program("image.bin", "second");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("up to 510: going on from 520"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("1 line that is not a whole row"), std::string::npos) << run.err;
  EXPECT_EQ(at(dir.read("second/a"), 0x7F0, 5), "00520");
  EXPECT_EQ(at(dir.read("second/b"), 0x7F0, 5), "00530");
  // Another file starts again at START.
  run = program("other.bin", "third");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(at(dir.read("third/a"), 0x7F0, 5), "00500");

  const std::string log = dir.read("run.jsonl");
  ASSERT_EQ(log.substr(0, held.size()), held);
  std::vector<json> rows;
  for (const json& row : json_rows(log.substr(held.size() + 1)))
    if (row["result"] != "started") rows.push_back(row);
  ASSERT_EQ(rows.size(), 4u) << log;
  EXPECT_EQ(rows[0]["serial"], 520);
  EXPECT_EQ(rows[1]["serial"], 530);
  EXPECT_EQ(rows[2]["serial"], 500);
  EXPECT_EQ(rows[0]["serial_field"], "07F0H:5:ascii");
  EXPECT_EQ(rows[1]["result"], "passed");
  EXPECT_EQ(rows[1]["chip"], 2);
}

TEST(ProductionRun, RefusedFirstWithTheTrayAndTheLogUntouched) {
  const std::string header =
      "time,chip,file,file_crc32,crc32,device,signature,serial,serial_field,result,differing,"
      "lock_bits,seconds,fault\n";
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* says;
    const char* tray = "tray";
  } cases[] = {
      {"a field beyond the device", {"--device", "2051", "--serial", "0x7FE:1"}, 2,
       "the field of 4 bytes at 07FEH lies beyond the AT89C2051, which ends at 07FFH"},
      // Its end would wrap round to address 2, inside the chip.
      {"a field at the top of 64 bits", {"--serial", "0xFFFFFFFFFFFFFFFE:1"}, 2,
       "the field of 4 bytes at FFFFFFFFFFFFFFFEH lies beyond the AT89C4051"},
      {"a field over the file's bytes", {"--serial", "0x3FE:1"}, 2,
       "holds 2 bytes that image.bin gives (the first at 03FEH): give --force"},
      {"a START that is no number", {"--serial", "0x7FC:1O00"}, 2,
       "START '1O00' is not a number"},
      {"a log in a missing folder", {"--log", "no/such.csv"}, 2,
       "--log no/such.csv: cannot be opened: No such file or directory"},
      {"a log that is no log", {"--log", "other.csv"}, 2, "is not a results log of velnor"},
      // Refused by open(2) for a user, by its mode for root.
      {"a log that may not be written", {"--log", "locked.csv"}, 2, "Permission denied"},
      {"a folder as the log", {"--log", "tray"}, 2, "Is a directory"},
      {"an empty tray", {}, 3, "holds no chip", "empty"},
      {"a tray with a file of the wrong size", {}, 3, "holds 02, which is truncated", "odd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fill_tray(dir, {{"01", ChipType::at89c2051}});
    fill_tray(dir, {}, "empty");
    fill_tray(dir, {{"01", ChipType::at89c2051}}, "odd");
    dir.write("odd/02", std::string(2000, '\0'));
    dir.write("image.bin", image_text());
    dir.write("other.csv", "name,mark\nAda,3\n");
    dir.write("locked.csv", header);
    fs::permissions(dir / "locked.csv", fs::perms::owner_read);
    const std::string chip = dir.read("tray/01");
    RunOptions options;
    options.board = tray_board(c.tray);
    std::vector<std::string> args{"program", "image.bin", "--repeat", "--count", "1", "--yes",
                                  "--port", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome run = run_velnor(dir, args, options);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("chip 1"), std::string::npos) << run.err;
    EXPECT_EQ(dir.read("tray/01"), chip);
    EXPECT_EQ(dir.read("other.csv"), "name,mark\nAda,3\n");
    EXPECT_EQ(dir.read("locked.csv"), header);
    EXPECT_FALSE(fs::exists(dir / "no"));
  }
}

// A log an earlier run, of this version or the one before, left behind: a run goes on
// after the highest number any row of this file and field claims, whatever its result,
// whole or cut short; and the log is read a line at a time, so that its size does not
// matter and a line no run could have written is refused.
TEST(ResultsLog, ARunGoesOnAfterEveryNumberItsRowsClaim) {
  const std::string file_crc = crc_of(image_text() + std::string(1024, '\xFF'));
  const std::string header =
      "time,chip,file,file_crc32,chip_crc32,device,signature,serial,serial_field,result,"
      "differing,lock_bits,seconds,fault\n";
  // The previous version's header: the chip's column was "crc32".
  const std::string old_header =
      "time,chip,file,file_crc32,crc32,device,signature,serial,serial_field,result,differing,"
      "lock_bits,seconds,fault\n";
  const auto row = [&](int serial, const std::string& result, const std::string& crc,
                       const std::string& field = "07FCH:4:le") {
    return "2026-05-01T10:00:00Z,1,image.bin," + crc + ",12345678,AT89C2051,1E 21," +
           std::to_string(serial) + "," + field + "," + result + ",0,,9.5,\n";
  };
  const auto json_row = [&](int serial, const std::string& result) {
    return R"({"time":"2026-05-01T10:00:00Z","chip":1,"file":"image.bin","file_crc32":")" +
           file_crc + R"(","chip_crc32":null,"device":"AT89C2051","signature":"1E 21","serial":)" +
           std::to_string(serial) + R"(,"serial_field":"07FCH:4:le","result":")" + result +
           R"(","differing":0,"lock_bits":[],"seconds":9.5,"fault":null})" + "\n";
  };
  const auto cut = [](const std::string& whole, const std::string& after) {
    return whole.substr(0, whole.find(after) + after.size());
  };
  const struct {
    const char* name;
    const char* log;
    std::string content;
    int status;
    const char* says;  // null: the run starts at START
    std::uint32_t serial;  // the chip's number
  } cases[] = {
      {"the previous version's log, its last row cut after passed", "run.csv",
       old_header + row(1000, "passed", file_crc) + row(1001, "passed", file_crc) +
           cut(row(1002, "passed", file_crc), "passed") + "\n",
       0, "up to 1002: going on from 1003", 1003},
      {"a failed chip's number, and a started row's", "run.csv",
       header + row(1000, "passed", file_crc) + row(1001, "failed", file_crc) +
           row(1004, "started", "47C53BB8"),
       0, "up to 1004: going on from 1005", 1005},
      {"a row cut inside its field", "run.csv",
       header + row(1000, "passed", file_crc) + cut(row(1003, "passed", file_crc), "07FC"), 0,
       "up to 1003: going on from 1004", 1004},
      // The open quote of a cut row ends with its line: the rows after it are read.
      {"a row cut inside a quoted field, then a whole row", "run.csv",
       header + "2026-05-01T10:00:00Z,1,\"image\n" + row(1006, "passed", file_crc), 0,
       "up to 1006: going on from 1007", 1007},
      {"other files and fields only", "run.csv",
       header + row(1000, "passed", "0BADF11E") + row(1001, "passed", file_crc, "07FCH:4:be") +
           cut(row(1002, "passed", "0BAD"), "07FC"),
       0, nullptr, 1000},
      {"JSON Lines, its last row cut after its serial number", "run.jsonl",
       json_row(1000, "passed") + cut(json_row(1008, "passed"), "\"serial\":1008"), 0,
       "up to 1008: going on from 1009", 1009},
      {"a line longer than any row", "run.csv", header + std::string((1 << 20) + 1, 'x'), 2,
       "--log run.csv: line 2 is longer than 1 MB, which no row is", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fill_tray(dir, {{"01", ChipType::at89c2051}});
    dir.write("image.bin", image_text());
    dir.write(c.log, c.content);
    const std::string chip = dir.read("tray/01");
    RunOptions options;
    options.board = tray_board();
    const Outcome run = run_velnor(dir,
                                   {"program", "image.bin", "--repeat", "--count", "1", "--yes",
                                    "--port", "1", "--serial", "0x7FC:1000", "--log", c.log},
                                   options);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.says != nullptr) {
      EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    } else {
      EXPECT_EQ(run.err.find("going on from"), std::string::npos) << run.err;
    }
    const std::string log = dir.read(c.log);
    EXPECT_EQ(log.substr(0, c.content.size()), c.content);
    if (c.status != 0) {
      EXPECT_EQ(dir.read("tray/01"), chip);
      EXPECT_EQ(log, c.content);
      continue;
    }
    // A log of the version before the board column keeps its columns.
    if (std::string(c.log).ends_with(".csv")) {
      // A row after a line left cut short starts on a line of its own.
      for (const auto& added : csv_rows(log.substr(c.content.size()))) {
        if (added == std::vector<std::string>{""}) continue;
        EXPECT_EQ(added.size(), 14u);
      }
    }
    const std::uint32_t n = c.serial;
    const char bytes[] = {static_cast<char>(n & 0xFF), static_cast<char>(n >> 8 & 0xFF), 0, 0};
    EXPECT_EQ(at(dir.read("tray/01"), 0x7FC, 4), std::string(bytes, 4));
  }
}

// The log is read a piece at a time: a log of 3 GB, most of it a hole of the file system
// that reads as NUL bytes, is refused at once with what is wrong, not read into memory.
TEST(ResultsLog, AHugeLogIsRefusedWithoutBeingReadWhole) {
  TempDir dir;
  fill_tray(dir, {{"01", ChipType::at89c2051}});
  dir.write("image.bin", image_text());
  dir.write("run.csv",
            "time,chip,file,file_crc32,chip_crc32,device,signature,serial,serial_field,result,"
            "differing,lock_bits,seconds,fault\n");
  fs::resize_file(dir / "run.csv", std::uintmax_t{3} << 30);
  RunOptions options;
  options.board = tray_board();
  const Outcome run = run_velnor(dir,
                                 {"program", "image.bin", "--repeat", "--count", "1", "--yes",
                                  "--port", "1", "--log", "run.csv"},
                                 options);
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find("line 2 is longer than 1 MB"), std::string::npos) << run.err;
  EXPECT_EQ(fs::file_size(dir / "run.csv"), std::uintmax_t{3} << 30);
}

// The disk fills while the run goes on: the chip whose row could not be written is the
// last one programmed, and what the log held before stays whole.
TEST(ProductionRun, ARowNotWrittenStopsTheRunBeforeTheNextChip) {
  TempDir dir;
  fill_tray(dir, {{"01", ChipType::at89c2051},
                  {"02", ChipType::at89c2051},
                  {"03", ChipType::at89c2051},
                  {"04", ChipType::at89c2051}});
  dir.write("image.bin", image_text());
  // Older rows (broken lines to this run, left alone) bring the log near its limit, past
  // the state files' size, so that the limit only stops the log.
  std::string held =
      "time,chip,file,file_crc32,crc32,device,signature,serial,serial_field,result,differing,"
      "lock_bits,seconds,fault\n";
  while (held.size() < 2300) held += "old row\n";
  dir.write("run.csv", held);
  RunOptions options;
  options.board = tray_board();
  options.file_size_limit = static_cast<rlim_t>(held.size()) + 150;
  const Outcome run = run_velnor(dir,
                                 {"program", "image.bin", "--repeat", "--count", "4", "--yes",
                                  "--port", "1", "--log", "run.csv"},
                                 options);
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find("run.csv cannot be written (File too large): chip 2's row is not in "
                         "it, and the run stops before the next chip"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("2 chips, 2 passed, 0 failed"), std::string::npos) << run.err;
  const std::string log = dir.read("run.csv");
  ASSERT_EQ(log.substr(0, held.size()), held);
  EXPECT_EQ(csv_rows(log.substr(held.size())).front()[1], "1");
  EXPECT_EQ(at(dir.read("tray/02"), 0, 1024), image_text());
  EXPECT_EQ(at(dir.read("tray/03"), 0, 1024), std::string(1024, '\xFF'));
}

// The serial numbers of the chips a run says passed, in order.
std::vector<std::uint64_t> passed_serials(const std::string& err) {
  std::vector<std::uint64_t> serials;
  const std::regex passed("chip [0-9]+: passed  AT89C[0-9]+  serial ([0-9]+)");
  for (auto it = std::sregex_iterator(err.begin(), err.end(), passed); it != std::sregex_iterator();
       ++it)
    serials.push_back(std::stoull((*it)[1]));
  return serials;
}

// The number the stop message names as the next safe one, if it names one.
std::optional<std::uint64_t> next_safe(const std::string& err) {
  std::smatch found;
  if (!std::regex_search(err, found, std::regex("the next safe serial number is ([0-9]+)")))
    return std::nullopt;
  return std::stoull(found[1]);
}

// Whatever point of a run the log stops taking rows at: the run stops naming a number no
// chip carries, the chip whose number could not be claimed is not touched, and the next
// run, once the log takes rows again, never gives a passed chip's number to another.
void check_two_runs(const std::string& first, const std::string& second,
                    const std::vector<std::uint64_t>& first_passed,
                    const std::vector<std::uint64_t>& second_passed, int first_status) {
  SCOPED_TRACE(first);
  std::set<std::uint64_t> seen;
  for (const auto* serials : {&first_passed, &second_passed})
    for (const std::uint64_t serial : *serials)
      EXPECT_TRUE(seen.insert(serial).second) << serial << " twice\n" << first << second;
  if (first_status == 0) return;
  const auto safe = next_safe(first);
  ASSERT_TRUE(safe) << first;
  for (const std::uint64_t serial : first_passed) EXPECT_LT(serial, *safe);
  ASSERT_FALSE(second_passed.empty()) << second;
  EXPECT_GE(second_passed.front(), *safe) << second;
}

// A disk that fills up: it takes `room` more bytes, then a write gets what fits (a row
// cut short) and fails as a full disk does.
class FillingDisk final : public LogWriter {
 public:
  explicit FillingDisk(std::size_t room) : room_(room) {}
  void append(int fd, std::string_view bytes) override {
    const std::size_t taken = std::min(room_, bytes.size());
    SystemLogWriter().append(fd, bytes.substr(0, taken));
    room_ -= taken;
    if (taken < bytes.size()) throw FileError(ENOSPC);
  }
  void sync(int fd) override { SystemLogWriter().sync(fd); }

 private:
  std::size_t room_;
};

struct KeptRun {
  int status = -1;
  std::string err;
};

// velnor COMMAND in this process, on a simulated tray, its log written through `writer`.
KeptRun run_in_process(const TempDir& dir, const std::string& tray, std::vector<std::string> args,
                       LogWriter* writer) {
  KeptIo console;
  std::ostringstream board_lines;
  const std::string board = "sim:clock=virtual,tray=" + (dir / tray).string();
  programmer::BoardSettings settings;
  settings.board = board.c_str();
  Environment env;
  env.make_board = programmer::board_maker(settings, nullptr, &board_lines);
  env.log_writer = writer;
  const int status = run_command(args, console, env);
  return {status, console.said()};
}

// The points of a log's text where a disk may fill: at the start of each row, a little
// way into it, just after its serial number, and just before its line end.
std::vector<std::size_t> filling_points(const std::string& log, std::size_t from) {
  std::vector<std::size_t> points;
  for (std::size_t start = from; start < log.size();) {
    const std::size_t end = log.find('\n', start);
    points.insert(points.end(), {start, start + 10, end});
    if (const std::size_t field = log.find("07FCH", start); field < end)
      points.push_back(field);
    start = end + 1;
  }
  return points;
}

// The disk fills at each point of a run in turn, in a row that claims a number or in a
// chip's row, whole or part way: the next run never repeats a passed chip's number.
TEST(ProductionRun, NoPassedNumberRepeatsWhereverTheLogStops) {
  for (const std::string log : {"run.csv", "run.jsonl"}) {
    SCOPED_TRACE(log);
    const auto trays = [](const TempDir& dir) {
      // The failed chip's number goes to the next chip, as the run does.
      fill_tray(dir, {{"01", ChipType::at89c2051},
                      {"02.noprog", ChipType::at89c2051},
                      {"03", ChipType::at89c2051}});
      fill_tray(dir, {{"01", ChipType::at89c2051}, {"02", ChipType::at89c2051}}, "next");
      // A few bytes, for a quick run.
      dir.write("image.bin", image_text().substr(0, 16));
    };
    const auto args = [&](const TempDir& dir, const char* count) {
      return std::vector<std::string>{"program", (dir / "image.bin").string(), "--repeat",
                                      "--count", count, "--yes", "--port", "1",
                                      "--serial", "0x7FC:1000", "--log", (dir / log).string()};
    };
    std::vector<std::size_t> points;
    {
      TempDir dir;
      trays(dir);
      ASSERT_EQ(run_in_process(dir, "tray", args(dir, "3"), nullptr).status, 1);
      const std::string text = dir.read(log);
      points = filling_points(text, log == "run.csv" ? text.find('\n') + 1 : 0);
    }
    std::set<int> statuses;
    for (const std::size_t point : points) {
      SCOPED_TRACE(point);
      TempDir dir;
      trays(dir);
      FillingDisk disk(point);
      const KeptRun first = run_in_process(dir, "tray", args(dir, "3"), &disk);
      statuses.insert(first.status);
      // The chip unusable (a claim), or the row lost (a chip's row).
      if (first.status == 3) {
        EXPECT_TRUE(std::regex_search(
            first.err, std::regex("cannot be written \\(No space left on device\\): serial "
                                  "number ([0-9]+) could not be claimed in it, so chip [0-9] was "
                                  "not touched and the run stops; the next safe serial number "
                                  "is \\1\n")))
            << first.err;
        const std::string untouched = dir.read("next/01");  // an erased chip
        EXPECT_EQ(dir.read("tray/03"), untouched);
      } else {
        EXPECT_EQ(first.status, 2) << first.err;
        EXPECT_TRUE(std::regex_search(
            first.err, std::regex("chip [0-9]'s row is not in it, and the run stops before the "
                                  "next chip; the next safe serial number is [0-9]+\n")))
            << first.err;
      }
      const KeptRun second = run_in_process(dir, "next", args(dir, "2"), nullptr);
      EXPECT_EQ(second.status, 0) << second.err;
      check_two_runs(first.err, second.err, passed_serials(first.err),
                     passed_serials(second.err), first.status);
    }
    EXPECT_EQ(statuses, (std::set<int>{2, 3}));
  }
}

// A mounted tmpfs, unmounted at the end.
class SmallFileSystem {
 public:
  // Empty when it is mounted, otherwise why not.
  std::string mount(const fs::path& at, const char* size) {
    fs::create_directory(at);
    const std::string options = std::string("size=") + size;
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0)
      return std::string("a tmpfs cannot be mounted here (") + std::strerror(errno) +
             "): it takes root, or CAP_SYS_ADMIN";
    at_ = at;
    return {};
  }
  ~SmallFileSystem() {
    if (!at_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
  }

 private:
  fs::path at_;
};

// The full disk itself, where the machine lets a test mount a small tmpfs: a log that a
// run fills, and the next run once a file is removed.
TEST(ProductionRun, AFullDiskNeverGivesAPassedChipsNumberAgain) {
  for (const std::string log : {"run.csv", "run.jsonl"}) {
    SCOPED_TRACE(log);
    TempDir dir;
    SmallFileSystem small;
    if (const std::string why = small.mount(dir / "disk", "64k"); !why.empty())
      GTEST_SKIP() << why;
    fill_tray(dir, {{"01", ChipType::at89c2051},
                    {"02", ChipType::at89c2051},
                    {"03", ChipType::at89c2051},
                    {"04", ChipType::at89c2051},
                    {"05", ChipType::at89c2051}});
    fill_tray(dir, {{"01", ChipType::at89c2051}, {"02", ChipType::at89c2051}}, "next");
    dir.write("image.bin", image_text());
    // The log's first page holds its older lines and room for a few rows; the rest of
    // the file system is taken, so that the log cannot grow a page.
    std::string held = log == "run.csv"
                           ? "time,chip,file,file_crc32,chip_crc32,device,signature,serial,"
                             "serial_field,result,differing,lock_bits,seconds,fault\n"
                           : "";
    while (held.size() < 4096 - 700) held += "old line\n";
    dir.write("disk/" + log, held);
    {
      std::ofstream filler(dir / "disk/filler", std::ios::binary);
      const std::string page(4096, 'x');
      while (filler.write(page.data(), static_cast<std::streamsize>(page.size())) && filler.flush()) {
      }
    }
    RunOptions options;
    options.board = tray_board();
    const std::vector<std::string> args = {"program", "image.bin", "--repeat", "--yes",
                                           "--port", "1", "--serial", "0x7FC:1000", "--log",
                                           "disk/" + log, "--count"};
    std::vector<std::string> words = args;
    words.push_back("5");
    const Outcome first = run_velnor(dir, words, options);
    EXPECT_TRUE(first.status == 2 || first.status == 3) << first.err;
    EXPECT_NE(first.err.find("No space left on device"), std::string::npos) << first.err;
    fs::remove(dir / "disk/filler");
    words.back() = "2";
    options.board = tray_board("next");
    const Outcome second = run_velnor(dir, words, options);
    EXPECT_EQ(second.status, 0) << second.err;
    check_two_runs(first.err, second.err, passed_serials(first.err), passed_serials(second.err),
                   first.status);
    EXPECT_EQ(dir.read("disk/" + log).substr(0, held.size()), held);
  }
}

// --json that standard output does not take: the chips are programmed, but the run does
// not end 0, as a single command does not.
TEST(ProductionRun, JsonThatStdoutRefusesEndsTheRunWithStatus2) {
  TempDir dir;
  fill_tray(dir, {{"01", ChipType::at89c2051}, {"02", ChipType::at89c2051}});
  dir.write("image.bin", image_text());
  RunOptions options;
  options.board = tray_board();
  options.output = "/dev/full";
  const Outcome run = run_velnor(dir,
                                 {"program", "image.bin", "--repeat", "--count", "2", "--yes",
                                  "--port", "1", "--json"},
                                 options);
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find("velnor: standard output: No space left on device"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("2 chips, 2 passed, 0 failed"), std::string::npos) << run.err;
}

// Another run holding the log holds it as every run does: by an exclusive lock on it.
TEST(ProductionRun, ALogAnotherRunHoldsIsRefusedAtOnce) {
  TempDir dir;
  fill_tray(dir, {{"01", ChipType::at89c2051}});
  dir.write("image.bin", image_text());
  // The file must exist already, since the open below does not create it.
  dir.write("run.csv", "");
  // Read access is enough for flock. The lock belongs to this open descriptor and lasts until it
  // is closed, so it has to stay open until run_velnor has returned. O_CLOEXEC keeps the started
  // program from inheriting it.
  const int held = ::open((dir / "run.csv").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  RunOptions options;
  options.board = tray_board();
  const Outcome run = run_velnor(dir,
                                 {"program", "image.bin", "--repeat", "--port", "1", "--count",
                                  "1", "--yes", "--log", "run.csv"},
                                 options);
  ::close(held);
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_NE(run.err.find("another run is writing its rows into it"), std::string::npos) << run.err;
  // Not even the heading may be written into a log that someone else holds.
  EXPECT_EQ(dir.read("run.csv"), "");
}

TEST(Check, SaysWhetherTheBoardAnswersAndWhatIsInTheSocket) {
  // An empty socket still passes with status 0, because the check is about the board. Only a board
  // that does not answer, or a port that cannot be opened, gives 3.
  const struct {
    const char* board;
    const char* port;
    int status;
    const char* verdict;  // in JSON, or null for a port that cannot be opened
    const char* says;
  } cases[] = {
      {"sim:clock=virtual,chip=4051,state=chip.state", "1", 0, "chip",
       "velnor check: passed: the board answers and names the chip; AT89C4051 (signature 1E 41)"},
      {"sim:clock=virtual,chip=none", "1", 0, "empty_socket",
       "velnor check: passed: the board answers and the socket is empty (signature FF FF)"},
      {"sim:clock=virtual,board=none", "1", 3, "no_answer",
       "velnor check: unusable: nothing answers on LPT1 (simulated board, I/O base 0378H): "
       "every read gives FF whatever was written. Check the cable and the board's power"},
      {"ppdev", "/dev/parport999", 3, nullptr, "velnor check: unusable: /dev/parport999: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.board);
    TempDir dir;
    RunOptions options;
    options.board = c.board;
    const Outcome run = run_velnor(dir, {"check", "--port", c.port, "--yes", "--json"}, options);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("protocol fault"), std::string::npos) << run.err;
    // Parsed without exceptions, so a run that prints no JSON fails in the checks below with its
    // output shown.
    const json result = json::parse(run.out, nullptr, false);
    if (c.verdict == nullptr) {
      // Asked with contains() because a const json must not be indexed with a key it does not
      // have.
      EXPECT_FALSE(result.contains("board_check")) << run.out;
    } else {
      EXPECT_EQ(result["board_check"]["verdict"], c.verdict) << run.out;
      EXPECT_EQ(result["board_check"]["port_a"].size(), 12u) << run.out;
    }
  }
}

// The run's first step is the board check: with nothing behind the port no chip is
// worked on, counted or logged.
TEST(ProductionRun, ADeadBoardEndsTheRunAtTheFirstChip) {
  TempDir dir;
  dir.write("image.bin", image_text());
  RunOptions options;
  options.board = "sim:clock=virtual,board=none";
  const Outcome run = run_velnor(dir,
                                 {"program", "image.bin", "--repeat", "--count", "3", "--yes",
                                  "--port", "1", "--log", "run.jsonl"},
                                 options);
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_NE(run.err.find("velnor program: unusable: nothing answers on LPT1"), std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("Erasing"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("0 chips, 0 passed, 0 failed"), std::string::npos) << run.err;
  EXPECT_EQ(dir.read("run.jsonl"), "");
}

namespace gang {

// A tray of `chips` erased 2051s for each port's board: tray/1, tray/2, tray/parport2 ...
void fill_trays(const TempDir& dir, const std::vector<std::string>& keys, int chips) {
  fs::create_directory(dir / "tray");
  for (const std::string& key : keys) {
    std::vector<std::pair<std::string, ChipType>> tray;
    for (int i = 1; i <= chips; ++i) {
      std::string name = i < 10 ? "0" : "";
      name += std::to_string(i);
      tray.emplace_back(name, ChipType::at89c2051);
    }
    fill_tray(dir, tray, "tray/" + key);
  }
}

// Trays of `chips` erased 2051s for the boards of `keys`, the image image.bin, and the
// options of a run on them.
RunOptions prepare(const TempDir& dir, const std::vector<std::string>& keys, int chips) {
  fill_trays(dir, keys, chips);
  dir.write("image.bin", image_text());
  RunOptions options;
  options.board = tray_board();
  return options;
}

std::uint32_t serial_in(const std::string& chip) {
  std::uint32_t n = 0;
  for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<unsigned char>(chip[0x7FC + static_cast<std::size_t>(i)]);
  return n;
}

}  // namespace gang

// Several boards at once, each with its own tray: the count and the serial numbers are
// shared, each number on one passed chip, each chip in the log once with its board, and
// each board's chips in its own tray.
TEST(Gang, BoardsShareTheCountTheSerialNumbersAndTheLog) {
  const struct {
    std::vector<std::string> ports;
    std::vector<std::string> keys;
    std::vector<std::string> names;
    int count;
  } cases[] = {
      {{"1", "2"}, {"1", "2"}, {"LPT1", "LPT2"}, 6},
      {{"1", "2", "/dev/parport2", "/dev/parport3"},
       {"1", "2", "parport2", "parport3"},
       {"LPT1", "LPT2", "/dev/parport2", "/dev/parport3"},
       9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ports.size());
    TempDir dir;
    const RunOptions options = gang::prepare(dir, c.keys, c.count);
    std::vector<std::string> args{"program", "image.bin", "--repeat", "--count",
                                  std::to_string(c.count), "--yes", "--serial", "0x7FC:1000",
                                  "--log", "run.csv"};
    for (const std::string& port : c.ports) {
      args.push_back("--port");
      args.push_back(port);
    }
    const Outcome run = run_velnor(dir, args, options);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(plural(c.count, "chip", "chips") + ", " + std::to_string(c.count) +
                           " passed, 0 failed; "),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("protocol fault"), std::string::npos) << run.err;

    std::set<std::string> chips;
    std::set<std::uint32_t> serials;
    std::map<std::string, int> per_board;
    for (const auto& row : csv_rows(dir.read("run.csv"))) {
      ASSERT_EQ(row.size(), 19u);
      if (row[9] != "passed") continue;
      EXPECT_TRUE(chips.insert(row[1]).second) << "chip " << row[1] << " twice";
      EXPECT_TRUE(serials.insert(static_cast<std::uint32_t>(std::stoul(row[7]))).second)
          << "serial " << row[7] << " on two chips";
      ++per_board[row[18]];
    }
    ASSERT_EQ(chips.size(), static_cast<std::size_t>(c.count));
    EXPECT_EQ(*serials.begin(), 1000u);
    EXPECT_EQ(*serials.rbegin(), 1000u + static_cast<std::uint32_t>(c.count) - 1);
    // Each board's chips lie in its own tray, with the numbers its rows give them, and
    // its summary line counts them.
    for (std::size_t b = 0; b < c.keys.size(); ++b) {
      SCOPED_TRACE(c.names[b]);
      int programmed = 0;
      for (const auto& file : fs::directory_iterator(dir / "tray" / c.keys[b])) {
        const std::string chip = read_file(file.path());
        if (chip[0] != image_text()[0]) continue;
        ++programmed;
        EXPECT_EQ(serials.count(gang::serial_in(chip)), 1u);
      }
      EXPECT_EQ(programmed, per_board[c.names[b]]);
      const int n = per_board[c.names[b]];
      EXPECT_NE(run.err.find("  " + c.names[b] + ": " + plural(n, "chip", "chips") + ", " +
                             std::to_string(n) + " passed, 0 failed"),
                std::string::npos)
          << run.err;
    }
  }
}

// A board whose tray has no further chip ends its part, its last number going to another
// board with its serial number: the boards make the count between them with every chip
// they have, each serial number on one chip; a count beyond every tray ends the run with
// status 1 and how many were left. Every board's lines come whole, its simulator's too.
TEST(Gang, BoardsWhoseTraysRunOutLeaveTheRestToTheOthers) {
  const struct {
    const char* name;
    std::vector<int> trays;  // the chips in each board's tray
    int count;
    int status;
    const char* says;
  } cases[] = {
      {"trays of 1, 2 and 5", {1, 2, 5}, 8, 0, "8 chips, 8 passed, 0 failed; "},
      {"eight trays of four", {4, 4, 4, 4, 4, 4, 4, 4}, 32, 0, "32 chips, 32 passed, 0 failed; "},
      {"fewer chips than the count", {1, 2}, 4, 1,
       "velnor program: failed: no board has a further chip: 1 chip of --count 4 left\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("image.bin", image_text());
    std::vector<std::string> args{"program", "image.bin", "--repeat", "--count",
                                  std::to_string(c.count), "--yes", "--serial", "0x7FC:1000",
                                  "--log", "run.csv"};
    std::vector<std::string> names;
    for (std::size_t b = 0; b < c.trays.size(); ++b) {
      const std::string key = b < 2 ? std::to_string(b + 1) : "parport" + std::to_string(b);
      gang::fill_trays(dir, {key}, c.trays[b]);
      names.push_back(b < 2 ? "LPT" + key : "/dev/" + key);
      args.insert(args.end(), {"--port", b < 2 ? key : "/dev/" + key});
    }
    RunOptions options;
    options.board = tray_board();
    const Outcome run = run_velnor(dir, args, options);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    std::set<std::string> chips;
    std::set<std::uint32_t> serials;
    std::map<std::string, int> per_board;
    for (const auto& row : csv_rows(dir.read("run.csv"))) {
      EXPECT_NE(row[9], "failed") << row[1];
      if (row[9] != "passed") continue;
      EXPECT_TRUE(chips.insert(row[1]).second) << "chip " << row[1] << " twice";
      EXPECT_TRUE(serials.insert(static_cast<std::uint32_t>(std::stoul(row[7]))).second)
          << "serial " << row[7] << " twice";
      ++per_board[row[18]];
    }
    const int chips_in_trays = std::accumulate(c.trays.begin(), c.trays.end(), 0);
    const auto passed = static_cast<std::size_t>(std::min(c.count, chips_in_trays));
    ASSERT_EQ(chips.size(), passed);
    // A number given back with its chip goes to the next chip: none is missed, unless the
    // run ends with it.
    if (c.status == 0) {
      EXPECT_EQ(*serials.rbegin() - *serials.begin() + 1, passed);
    }
    for (std::size_t b = 0; b < c.trays.size(); ++b)
      EXPECT_EQ(per_board[names[b]], c.trays[b]) << names[b];
    // The simulator's lines too are each board's, whole: "LPT2: velnor: simulated board:
    // chip 2 of the tray ...".
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("velnor: simulated board") == std::string::npos) continue;
      EXPECT_TRUE(std::any_of(names.begin(), names.end(), [&](const std::string& name) {
        return line.starts_with(name + ": velnor: simulated board");
      })) << line;
    }
  }
}

// A simulated board that throws what no step of the program says (a fault of the program
// itself) once: in the `stretch`-th stretch of 12 V on RST/VPP that lasts a millisecond
// (a chip's erase, then its programming: two a chip), at the first access after that
// millisecond. Every other access reaches the simulator as it is.
class FaultyBoard final : public test_support::ForwardingBoard {
 public:
  FaultyBoard(std::shared_ptr<sim::SimBoard> sim, int stretch)
      : ForwardingBoard(sim), sim_(std::move(sim)), stretch_(stretch) {}

  void outb(std::uint16_t address, std::uint8_t value) override {
    before_access();
    ForwardingBoard::outb(address, value);
  }
  void outw(std::uint16_t address, std::uint16_t value) override {
    before_access();
    ForwardingBoard::outw(address, value);
  }
  std::uint8_t inb(std::uint16_t address) override {
    before_access();
    return ForwardingBoard::inb(address);
  }

 private:
  // The access fails as a port that goes wrong would, before it reaches the board. Until
  // the 8255 drives port B its lines float, and no level on RST is the program's.
  void before_access() {
    if (!sim_->ppi().port_b_output()) return;
    if (sim_->chip().pins().rst != sim::RstLevel::vpp) {
      since_.reset();
      return;
    }
    const std::chrono::nanoseconds now = sim_->board_time();
    if (!since_) since_ = now;
    if (now - *since_ < std::chrono::milliseconds(1) || *since_ == counted_) return;
    counted_ = *since_;
    if (++stretches_ != stretch_) return;
    throw std::runtime_error("a fault of the test's making");
  }

  std::shared_ptr<sim::SimBoard> sim_;
  int stretch_;
  int stretches_ = 0;
  std::optional<std::chrono::nanoseconds> since_;  // the 12 V on RST now, from then
  std::chrono::nanoseconds counted_{-1};  // the stretch counted last
};

// The simulated board of `options` ("clock=virtual,tray=..."), its lines kept aside.
std::shared_ptr<sim::SimBoard> sim_board(const std::string& options) {
  static std::ostringstream lines;
  return std::make_shared<sim::SimBoard>(sim::parse_options(options), lines, false);
}

// The simulator says the chip was released: RST/VPP low now, and no run that ended at
// 12 V.
void expect_released(sim::SimBoard& board) {
  board.finish();
  EXPECT_EQ(board.chip().pins().rst, sim::RstLevel::low);
  EXPECT_EQ(board.fault_count(sim::FaultKind::vpp_at_end), 0u);
}

// Each chip a row claims (its board and number) has its own row after it: the log
// keeps every chip the run touched, the one at fault with it.
void expect_every_claim_closed(const std::vector<std::vector<std::string>>& rows) {
  std::multiset<std::pair<std::string, std::string>> open;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const std::pair<std::string, std::string> chip{rows[i][18], rows[i][1]};
    if (rows[i][9] == "started") {
      open.insert(chip);
    } else {
      const auto at = open.find(chip);
      ASSERT_NE(at, open.end()) << rows[i][1] << " on " << rows[i][18] << " has no claim";
      open.erase(at);
    }
  }
  EXPECT_TRUE(open.empty());
}

// A fault of the program itself at 12 V on a chip: the chip is released first, the run
// says "internal fault: ..." and ends with status 3, and the log keeps every row. On one
// board of two, the other ends with the chip it has.
TEST(InternalFault, ReleasesEveryChipAndKeepsTheLog) {
  for (const bool two_boards : {false, true}) {
    SCOPED_TRACE(two_boards ? "two boards" : "one board");
    TempDir dir;
    const std::vector<std::string> keys{"1", "2"};
    gang::fill_trays(dir, keys, 3);
    dir.write("image.bin", image_text());
    std::vector<std::shared_ptr<sim::SimBoard>> boards;
    Environment env;
    env.make_board = [&]() -> std::unique_ptr<platform::Board> {
      boards.push_back(sim_board("clock=virtual,tray=" + (dir / "tray/1").string()));
      return std::make_unique<FaultyBoard>(boards.back(), 3);
    };
    env.make_port_board = [&](const std::string& port,
                              std::ostream&) -> std::unique_ptr<platform::Board> {
      boards.push_back(sim_board("clock=virtual,tray=" + (dir / "tray" / port).string()));
      return std::make_unique<FaultyBoard>(boards.back(), port == "2" ? 3 : 0);
    };
    std::vector<std::string> args{"program", (dir / "image.bin").string(), "--repeat",
                                  "--count", "6", "--yes", "--serial", "0x7FC:1000",
                                  "--log", (dir / "run.csv").string(), "--port", "1"};
    if (two_boards) args.insert(args.end(), {"--port", "2"});
    KeptIo console;
    const int status = run_command(args, console, env);
    EXPECT_EQ(status, 3) << console.said();
    EXPECT_TRUE(std::regex_search(
        console.said(), std::regex((two_boards ? "\nLPT2: chip [0-9]" : "\nchip 2") +
                                   std::string(": unusable: internal fault: a fault of the "
                                               "test's making  "))))
        << console.said();
    EXPECT_NE(console.said().find("velnor program --repeat: "), std::string::npos)
        << console.said();
    ASSERT_EQ(boards.size(), two_boards ? 2u : 1u);
    for (const auto& board : boards) expect_released(*board);
    const auto rows = csv_rows(dir.read("run.csv"));
    expect_every_claim_closed(rows);
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const std::vector<std::string>& row) {
      return row[9] == "unusable" && row[13].starts_with("internal fault: ");
    })) << dir.read("run.csv");
  }
}

// One command, no production run: the way out is the command's own, and it ends the
// same.
TEST(InternalFault, OneCommandReleasesTheChipAndEndsWithStatus3) {
  TempDir dir;
  dir.write("image.bin", image_text());
  std::shared_ptr<sim::SimBoard> board;
  Environment env;
  env.make_board = [&]() -> std::unique_ptr<platform::Board> {
    board = sim_board("clock=virtual,chip=2051,state=" + (dir / "chip.state").string());
    return std::make_unique<FaultyBoard>(board, 1);
  };
  KeptIo console;
  const int status = run_guarded({"program", (dir / "image.bin").string(), "--yes", "--port", "1"},
                                 console, env);
  EXPECT_EQ(status, 3) << console.said();
  EXPECT_TRUE(console.said().ends_with("velnor: internal fault: a fault of the test's making\n"))
      << console.said();
  ASSERT_NE(board, nullptr);
  expect_released(*board);
}

// A board that cannot be used stops alone, said with its name; the others make the
// count, and the run ends as one whose board was unusable.
// --quiet keeps every board's simulator quiet, as it does the one board's.
TEST(Gang, QuietBoardsSayNothingOfTheSimulator) {
  TempDir dir;
  const RunOptions options = gang::prepare(dir, {"1", "2"}, 2);
  const Outcome run = run_velnor(dir,
                                 {"program", "image.bin", "--repeat", "--count", "2", "--yes",
                                  "--quiet", "--port", "1", "--port", "2"},
                                 options);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.find("simulated board"), std::string::npos) << run.err;
}

TEST(Gang, ABoardWhoseTrayIsMissingStopsAloneAndTheOthersGoOn) {
  TempDir dir;
  const RunOptions options = gang::prepare(dir, {"1", "3"}, 4);
  const Outcome run = run_velnor(dir,
                                 {"program", "image.bin", "--repeat", "--count", "4", "--yes",
                                  "--port", "1", "--port", "2", "--port", "/dev/parport3",
                                  "--log", "run.jsonl", "--json"},
                                 options);
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_NE(run.err.find("LPT2: velnor program: unusable: the simulator's tray tray/2 cannot "
                         "be listed"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("LPT2: This board stops; the others go on."), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("4 chips, 4 passed, 0 failed"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("  LPT2: 0 chips, 0 passed, 0 failed; stopped: the simulator's tray"),
            std::string::npos)
      << run.err;
  int rows = 0;
  for (const json& row : json_rows(dir.read("run.jsonl"))) {
    EXPECT_NE(row["board"], "LPT2") << row;
    rows += row["result"] == "passed";
  }
  EXPECT_EQ(rows, 4);
  const std::vector<json> out = json_rows(run.out);
  ASSERT_EQ(out.size(), 5u) << run.out;
  EXPECT_EQ(out[4]["exit_status"], 3);
  EXPECT_EQ(out[4]["boards"].size(), 3u);
  EXPECT_EQ(out[4]["boards"][1]["board"], "LPT2");
  EXPECT_FALSE(out[4]["boards"][1]["stopped"].is_null());
}

// Each refused before any board or log is touched.
TEST(Gang, SeveralPortsRefusedBeforeAnyChip) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {"the same port twice", {"--repeat", "--count", "2", "--yes", "--port", "1", "--port", "1"},
       "--port 1: LPT1 is given already; each board is given once"},
      {"LPT1 and its ppdev device",
       {"--repeat", "--count", "2", "--yes", "--port", "1", "--port", "/dev/parport0"},
       "--port /dev/parport0: LPT1 is given already"},
      {"several ports without --repeat", {"--yes", "--port", "1", "--port", "2"},
       "several boards at once are a production run's"},
      {"prompts with no terminal", {"--repeat", "--count", "2", "--port", "1", "--port", "2"},
       "standard input is not a terminal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const RunOptions options = gang::prepare(dir, {"1", "2"}, 2);
    const std::string chip = dir.read("tray/1/01");
    std::vector<std::string> args{"program", "image.bin", "--log", "run.csv"};
    if (std::string(c.name) == "several ports without --repeat") args.resize(2);
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome run = run_velnor(dir, args, options);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(dir.read("tray/1/01"), chip);
    EXPECT_FALSE(fs::exists(dir / "run.csv"));
  }
}

// Ctrl-C in the middle of a chip on one board: every board's chip is released, the chip
// that was stopped is logged, and the summary comes before status 130. The boards pause
// part way through their chips, so that the signal comes while they are worked on.
TEST(Gang, AStopSignalReleasesEveryBoardsChip) {
  const std::vector<std::string> args{"program", "image.bin", "--repeat", "--count", "20",
                                      "--yes", "--port", "1", "--port", "2", "--log", "run.csv"};
  // Where the first board programs its second chip (after the chip erase's pulse): the
  // same run to its end says.
  TempDir reference;
  RunOptions traced = gang::prepare(reference, {"1", "2"}, 20);
  traced.trace = "trace.txt";
  ASSERT_EQ(run_velnor(reference, args, traced).status, 0);
  const std::uint64_t midway =
      access_after(reference.read("trace-1.txt"), "delay 20", 2, 1000);
  TempDir dir;
  const RunOptions options = gang::prepare(dir, {"1", "2"}, 20);
  const Outcome run = run_velnor_interrupted(dir, args, options, midway, SIGINT);
  EXPECT_EQ(run.status, 130) << run.err;
  EXPECT_NE(run.err.find("LPT1: chip "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(": interrupted: stopped by signal 2"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("velnor program --repeat: "), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("protocol fault"), std::string::npos) << run.err;
  bool interrupted = false;
  for (const auto& row : csv_rows(dir.read("run.csv"))) interrupted |= row[9] == "interrupted";
  EXPECT_TRUE(interrupted);
}

}  // namespace
}  // namespace velnor::commands::testing

namespace velnor::commands::testing {
namespace {

// The rows of a log that are not claims, and the claims, in order.
struct LogRows {
  std::vector<json> chips;
  std::vector<json> claims;
};

LogRows read_rows(const std::string& text) {
  LogRows rows;
  for (const json& row : json_rows(text)) {
    if (row.is_discarded()) continue;
    (row["result"] == "started" ? rows.claims : rows.chips).push_back(row);
  }
  return rows;
}

// Every passed chip's serial number differs from every other's, in any number of logs.
void expect_no_repeat(const std::vector<json>& chips) {
  std::set<std::string> seen;
  for (const json& row : chips) {
    if (row["result"] == "passed") {
      EXPECT_TRUE(seen.insert(row["serial"].dump()).second) << row["serial"] << " twice";
    }
  }
}

std::vector<std::string> run_args(const std::string& count, std::vector<std::string> more) {
  std::vector<std::string> args{"program", "image.bin", "--repeat", "--count", count,
                                "--yes",   "--port",    "1",        "--log",   "run.jsonl"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// A list's values in order, one a line; a failed chip's line is discarded (the default)
// or goes to the next chip; the next run goes on after the last line any row claims; a
// list that runs out ends the run before the next chip.
TEST(SerialList, ChipsTakeTheLinesInTurnAcrossRuns) {
  const struct {
    const char* name;
    std::vector<std::string> on_fail;
    std::vector<const char*> serials;  // of the six chips of two runs, the third failing
    const char* resumes;
    const char* refuses;  // a third run of two chips
  } cases[] = {
      {"discard", {},
       {"00:1A:2B:00:00:01", "00:1A:2B:00:00:02", "00:1A:2B:00:00:03", "00:1A:2B:00:00:04",
        "00:1A:2B:00:00:05", "00:1A:2B:00:00:06"},
       "up to line 6: going on from line 7, 2 values left",
       "--serial-list macs.txt: 0 values are left, fewer than --count 2."},
      // Within a run; the next run goes on after every line claimed.
      {"reuse", {"--serial-on-fail", "reuse"},
       {"00:1A:2B:00:00:01", "00:1A:2B:00:00:02", "00:1A:2B:00:00:03", "00:1A:2B:00:00:03",
        "00:1A:2B:00:00:04", "00:1A:2B:00:00:05"},
       "up to line 5: going on from line 6, 3 values left",
       "--serial-list macs.txt: 1 value is left (from line 8), fewer than --count 2."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fill_tray(dir, {{"01", ChipType::at89c2051},
                    {"02", ChipType::at89c2051},
                    {"03.noprog", ChipType::at89c2051},
                    {"04", ChipType::at89c2051}});
    fill_tray(dir, {{"01", ChipType::at89c2051}, {"02", ChipType::at89c2051}}, "next");
    dir.write("image.bin", image_text());
    // Comments and blank lines are no values; bytes with or without separators.
    dir.write("macs.txt", "# batch 7\n00:1A:2B:00:00:01\n001A2B000002\n\n00-1a-2b-00-00-03\n"
                          "00:1A:2B:00:00:04\n00:1A:2B:00:00:05\n00:1A:2B:00:00:06\n");
    std::vector<std::string> more{"--serial-list", "macs.txt", "--serial-at", "0x7F0",
                                  "--serial-bytes", "6"};
    more.insert(more.end(), c.on_fail.begin(), c.on_fail.end());
    RunOptions options;
    options.board = tray_board();
    Outcome run = run_velnor(dir, run_args("4", more), options);
    ASSERT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("chip 2: passed  AT89C2051  serial 00:1A:2B:00:00:02 (line 3)"),
              std::string::npos)
        << run.err;
    options.board = tray_board("next");
    run = run_velnor(dir, run_args("2", more), options);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(c.resumes), std::string::npos) << run.err;
    const std::string chip = dir.read("next/01");
    run = run_velnor(dir, run_args("2", more), options);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(c.refuses), std::string::npos) << run.err;
    EXPECT_EQ(dir.read("next/01"), chip);

    const LogRows rows = read_rows(dir.read("run.jsonl"));
    ASSERT_EQ(rows.chips.size(), 6u) << dir.read("run.jsonl");
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(rows.chips[i]["serial"], c.serials[i]) << rows.chips[i];
      EXPECT_EQ(rows.chips[i]["serial_source"], "list macs.txt");
      EXPECT_EQ(rows.claims[i]["serial"], c.serials[i]) << rows.claims[i];
    }
    EXPECT_EQ(rows.chips[0]["serial_line"], 2);
    expect_no_repeat(rows.chips);
    EXPECT_EQ(at(dir.read("next/02"), 0x7F0, 6),
              std::string("\x00\x1A\x2B\x00\x00", 5) + static_cast<char>(c.serials[5][16] - '0'));
  }
}

// A list's numbers are encoded as --serial's are, by --serial-format.
TEST(SerialList, NumbersAreEncodedByTheFieldsFormat) {
  TempDir dir;
  fill_tray(dir, {{"01", ChipType::at89c2051}, {"02", ChipType::at89c2051}});
  dir.write("image.bin", image_text());
  dir.write("numbers.txt", "1000\r\n0x3E9\r\n");
  RunOptions options;
  options.board = tray_board();
  const Outcome run = run_velnor(dir, run_args("2", {"--serial-list", "numbers.txt",
                                                     "--serial-at", "0x7FC", "--serial-format",
                                                     "be"}),
                                 options);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("serial 1001 (line 2)"), std::string::npos) << run.err;
  EXPECT_EQ(at(dir.read("tray/02"), 0x7FC, 4), std::string("\x00\x00\x03\xE9", 4));
  EXPECT_EQ(read_rows(dir.read("run.jsonl")).chips[1]["serial"], 1001);
}

// A list is read whole before the first chip: each fault is refused with its line, the
// tray and the log untouched.
TEST(SerialList, BadListIsRefusedBeforeTheFirstChip) {
  const struct {
    const char* name;
    const char* list;  // null: no such file; "FIFO": a named pipe
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {"no such list", nullptr, {}, "--serial-list list.txt: cannot be read: No such file"},
      {"a FIFO, refused rather than waited on", "FIFO", {},
       "--serial-list list.txt: cannot be read: It is a FIFO, not a regular file"},
      {"a line that is neither", "1000\n1001\nten\n", {},
       "--serial-list list.txt: line 3: 'ten' is neither a number"},
      {"a number too large", "1000\n70000\n", {"--serial-bytes", "2"},
       "line 2: 70000 does not fit 2 bytes as le (at most 65535)"},
      {"bytes of the wrong size", "0A:0B:0C:0D\n0A:0B:0C\n", {},
       "line 2: 0A:0B:0C is 3 bytes, where the field holds 4 (--serial-bytes)"},
      {"both kinds", "0A0B0C0D\n12345678\n", {},
       "line 2 gives a number where line 1 gives bytes"},
      {"a value twice", "5\n6\n\n5\n", {}, "line 4: 5 is line 1's value again"},
      {"an empty list", "# nothing yet\n", {}, "--serial-list list.txt: holds no value."},
      {"fewer values than chips", "1\n2\n", {"--count", "3"},
       "2 values are left (from line 1), fewer than --count 3"},
      {"a log of the previous version", "1\n2\n", {"--log", "old.csv"},
       "a log of the previous version has no serial_source column"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fill_tray(dir, {{"01", ChipType::at89c2051}});
    dir.write("image.bin", image_text());
    if (c.list != nullptr && std::string_view(c.list) == "FIFO")
      ASSERT_EQ(::mkfifo((dir / "list.txt").c_str(), 0600), 0);
    else if (c.list != nullptr)
      dir.write("list.txt", c.list);
    const std::string old_log =
        "time,chip,file,file_crc32,crc32,device,signature,serial,serial_field,result,"
        "differing,lock_bits,seconds,fault\n";
    dir.write("old.csv", old_log);
    const std::string chip = dir.read("tray/01");
    RunOptions options;
    options.board = tray_board();
    std::vector<std::string> args{"program", "image.bin", "--repeat", "--yes", "--port", "1",
                                  "--serial-list", "list.txt", "--serial-at", "0x7FC"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (std::find(args.begin(), args.end(), "--count") == args.end())
      args.insert(args.end(), {"--count", "1"});
    const Outcome run = run_velnor(dir, args, options);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("chip 1"), std::string::npos) << run.err;
    EXPECT_EQ(dir.read("tray/01"), chip);
    EXPECT_EQ(dir.read("old.csv"), old_log);
  }
}

// A generator of the tests: the number after VELNOR_PREVIOUS_SERIAL (1000 first), in
// four bytes; it notes each chip it is asked for.
constexpr const char* counting_generator =
    "#!/bin/sh\n"
    "echo \"$VELNOR_CHIP $VELNOR_PREVIOUS_SERIAL $VELNOR_SERIAL_BYTES\" >> asked\n"
    "printf '%08X\\n' $((0x${VELNOR_PREVIOUS_SERIAL:-000003E7} + 1))\n";

void write_script(const TempDir& dir, const std::string& name, const std::string& text) {
  dir.write(name, text);
  fs::permissions(dir / name, fs::perms::owner_all);
}

// The generator runs once per chip with the chip's number and the previous serial; a
// failed chip's number is discarded (the default) or given to the next chip; after a kill
// in the middle of a chip, the next run hands the generator the last number claimed and
// never gives that number again.
TEST(SerialCommand, GivesEachChipItsBytesAcrossAKill) {
  TempDir dir;
  write_script(dir, "gen.sh", counting_generator);
  dir.write("image.bin", image_text().substr(0, 16));
  const std::vector<std::string> more{"--serial-command", "./gen.sh --unused 'two words'",
                                      "--serial-at", "0x7FC"};
  const auto trays = [&](const std::string& tray) {
    fill_tray(dir, {{"01", ChipType::at89c2051},
                    {"02.noprog", ChipType::at89c2051},
                    {"03", ChipType::at89c2051}},
              tray);
  };
  trays("first");
  RunOptions options;
  options.board = tray_board("first");
  Outcome run = run_velnor(dir, run_args("3", more), options);
  ASSERT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("chip 3: passed  AT89C2051  serial 00:00:03:EA"), std::string::npos)
      << run.err;
  EXPECT_EQ(dir.read("asked"), "1  4\n2 000003E8 4\n3 000003E9 4\n");
  EXPECT_EQ(at(dir.read("first/03"), 0x7FC, 4), std::string("\x00\x00\x03\xEA", 4));

  // --serial-on-fail reuse: the failed chip's bytes go to the next chip, the generator is
  // not asked for chip 3. Killed part way through chip 3: once its number is claimed and
  // its signature read, which the run says, and long before its verify ends.
  trays("second");
  options.board = tray_board("second");
  std::vector<std::string> reuse = more;
  reuse.insert(reuse.end(), {"--serial-on-fail", "reuse"});
  // Where chip 3 is programmed: a run of the same tray to its end, in a folder of its
  // own with a generator that counts the same, says.
  TempDir reference;
  write_script(reference, "gen.sh", counting_generator);
  reference.write("image.bin", image_text().substr(0, 16));
  fill_tray(reference, {{"01", ChipType::at89c2051},
                        {"02.noprog", ChipType::at89c2051},
                        {"03", ChipType::at89c2051}},
            "second");
  RunOptions traced = options;
  traced.trace = "trace.txt";
  ASSERT_EQ(run_velnor(reference, run_args("3", reuse), traced).status, 1);
  // After chip 3's erase pulse.
  const std::uint64_t midway = access_after(reference.read("trace.txt"), "delay 20", 3, 60);
  run = run_velnor_interrupted(dir, run_args("3", reuse), options, midway, SIGKILL);
  EXPECT_EQ(run.status, -1) << run.err;
  EXPECT_EQ(dir.read("asked"), "1  4\n2 000003E8 4\n3 000003E9 4\n1 000003EA 4\n2 000003EB 4\n");

  trays("third");
  options.board = tray_board("third");
  run = run_velnor(dir, run_args("2", more), options);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("the last, 00:00:03:EC, goes to the command as VELNOR_PREVIOUS_SERIAL"),
            std::string::npos)
      << run.err;

  const LogRows rows = read_rows(dir.read("run.jsonl"));
  expect_no_repeat(rows.chips);
  std::set<std::string> claimed;
  for (const json& claim : rows.claims) claimed.insert(claim["serial"].get<std::string>());
  // Every claim is a number the generator gave once, the one reused aside.
  EXPECT_EQ(claimed, (std::set<std::string>{"00:00:03:E8", "00:00:03:E9", "00:00:03:EA",
                                             "00:00:03:EB", "00:00:03:EC", "00:00:03:ED",
                                             "00:00:03:EE"}));
  EXPECT_EQ(rows.chips.back()["serial_source"], "command ./gen.sh --unused 'two words'");
}

// Whatever goes wrong with the generator stops the run before the chip it was asked for,
// with what it said; the chips before it keep their rows.
TEST(SerialCommand, FailureStopsTheRunBeforeItsChip) {
  const struct {
    const char* name;
    const char* script;  // for chip 2
    const char* says;
  } cases[] = {
      {"an exit status", "echo 'no keys left' >&2; exit 3",
       "--serial-command ./gen.sh: failed with exit status 3 (no keys left): chip 2 was not "
       "touched and the run stops"},
      {"a hang", "exec sleep 30", "gave no number within 0.2 s and was stopped"},
      {"a hang with its output closed", "exec >&- 2>&-; exec sleep 600",
       "gave no number within 0.2 s and was stopped"},
      {"a crash", "kill -SEGV $$", "ended by signal 11"},
      {"garbage", "echo 'serial: 1234'", "printed 'serial: 1234', not bytes in hex"},
      {"the wrong size", "echo 0102030405", "printed 5 bytes where the field holds 4"},
      {"two lines", "echo 01020304; echo 01020305", "printed more than one line"},
      {"a number given before", "echo 000003E8", "printed 00:00:03:E8, which the log or an "
                                                  "earlier chip claims already"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fill_tray(dir, {{"01", ChipType::at89c2051}, {"02", ChipType::at89c2051}});
    dir.write("image.bin", image_text().substr(0, 16));
    write_script(dir, "gen.sh",
                 std::string("#!/bin/sh\nif [ \"$VELNOR_CHIP\" = 1 ]; then echo 000003E8; "
                             "exit 0; fi\n") +
                     c.script + "\n");
    const std::string chip = dir.read("tray/02");
    RunOptions options;
    options.board = tray_board();
    const Outcome run = run_velnor(
        dir, run_args("2", {"--serial-command", "./gen.sh", "--serial-at", "0x7FC",
                            "--serial-timeout", "0.2"}),
        options);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("1 chip, 1 passed, 0 failed"), std::string::npos) << run.err;
    EXPECT_EQ(dir.read("tray/02"), chip);
    const LogRows rows = read_rows(dir.read("run.jsonl"));
    ASSERT_EQ(rows.chips.size(), 1u);
    EXPECT_EQ(rows.claims.size(), 1u);
  }
}

// Two runs on one log, each with another source of the same field: whatever source
// claimed a number, the next run goes on past it (the counter), skips it (a list) or
// refuses it (a generator), and no two chips carry the same bytes.
TEST(SerialSources, ANumberAnyRowClaimsIsClaimedForEverySource) {
  // Numbers in big-endian bytes, as the test's generator counts.
  const std::vector<std::string> list{"--serial-list", "list.txt", "--serial-at", "0x7FC",
                                      "--serial-format", "be"};
  const std::vector<std::string> bytes_list{"--serial-list", "bytes.txt", "--serial-at", "0x7FC"};
  const std::vector<std::string> counter{"--serial", "0x7FC:1000", "--serial-format", "be"};
  const std::vector<std::string> command{"--serial-command", "./gen.sh", "--serial-at", "0x7FC"};
  const struct {
    const char* name;
    std::vector<std::string> first, second;
    int status;
    const char* says;  // by the second run
  } cases[] = {
      {"list, then the counter", list, counter, 0,
       "in 07FCH:4:be up to 1001: going on from 1002."},
      {"the counter, then the list", counter, list, 0,
       "The log's rows of other serial sources claim 2 values of list.txt, which no chip "
       "gets: 2 values left."},
      {"the generator, then a list of bytes", command, bytes_list, 0,
       "claim 2 values of bytes.txt"},
      {"the generator, then the counter", command, counter, 0, "going on from 1002."},
      {"the counter, then the generator", counter, command, 2,
       "printed 00:00:03:E8, which the log or an earlier chip claims already"},
      {"a list of bytes, then the generator", bytes_list, command, 2,
       "The log's rows of other serial sources claim 2 serial numbers, which the command "
       "may not give."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fill_tray(dir, {{"01", ChipType::at89c2051}, {"02", ChipType::at89c2051}}, "first");
    fill_tray(dir, {{"01", ChipType::at89c2051}, {"02", ChipType::at89c2051}}, "second");
    dir.write("image.bin", image_text());
    dir.write("list.txt", "1000\n1001\n1002\n1003\n");
    dir.write("bytes.txt", "00:00:03:E8\n00:00:03:E9\n00:00:03:EA\n00:00:03:EB\n");
    write_script(dir, "gen.sh", counting_generator);
    const auto run = [&](const std::string& tray, const std::vector<std::string>& source) {
      RunOptions options;
      options.board = tray_board(tray);
      return run_velnor(dir, run_args("2", source), options);
    };
    const Outcome first = run("first", c.first);
    ASSERT_EQ(first.status, 0) << first.err;
    const Outcome second = run("second", c.second);
    EXPECT_EQ(second.status, c.status) << second.err;
    EXPECT_NE(second.err.find(c.says), std::string::npos) << second.err;
    // The field's bytes of every chip programmed: none twice.
    std::set<std::string> fields;
    for (const char* chip : {"first/01", "first/02", "second/01", "second/02"}) {
      const std::string field = at(dir.read(chip), 0x7FC, 4);
      if (field == "\xFF\xFF\xFF\xFF") continue;
      EXPECT_TRUE(fields.insert(field).second) << chip << " carries another chip's number";
    }
    EXPECT_EQ(fields.size(), c.status == 0 ? 4u : 2u);
  }
}

// A generator's end is its own exit: what it printed by then is its number, whatever the
// processes it left behind do with its output. One that still runs when a stop signal
// arrives is killed, and the run ends with the signal's status, the chip untouched. The
// generator says it has started, and a child it leaves holds its output, through FIFOs.
TEST(SerialCommand, TheGeneratorsOwnExitCountsAndAStopKillsIt) {
  TempDir dir;
  fill_tray(dir, {{"01", ChipType::at89c2051}, {"02", ChipType::at89c2051}});
  dir.write("image.bin", image_text().substr(0, 16));
  ASSERT_EQ(::mkfifo((dir / "hold.fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "ready.fifo").c_str(), 0600), 0);
  write_script(dir, "gen.sh",
               "#!/bin/sh\n"
               "if [ \"$VELNOR_CHIP\" = 1 ]; then echo 01:02:03:04; cat hold.fifo & exit 0; fi\n"
               "echo $$ > ready.fifo\n"
               "exec sleep 600\n");
  const std::string chip = dir.read("tray/02");
  RunOptions options;
  options.board = tray_board();
  const TempDir streams;
  const pid_t pid = start_velnor(
      dir, run_args("2", {"--serial-command", "./gen.sh", "--serial-at", "0x7FC",
                          "--serial-timeout", "600"}),
      options, streams);
  std::ifstream ready(dir / "ready.fifo");
  pid_t generator = 0;
  ready >> generator;
  ::kill(pid, SIGINT);
  const Outcome run = wait_velnor(pid, streams);
  EXPECT_EQ(run.status, 130) << run.err;
  EXPECT_NE(run.err.find("chip 1: passed  AT89C2051  serial 01:02:03:04"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("interrupted: stopped by signal 2"), std::string::npos) << run.err;
  EXPECT_EQ(dir.read("tray/02"), chip);
  ASSERT_GT(generator, 0);
  EXPECT_NE(::kill(generator, 0), 0) << "the generator outlived the run";
  // The child the first generator left still holds its output; it ends now.
  std::ofstream(dir / "hold.fifo").close();
  const LogRows rows = read_rows(dir.read("run.jsonl"));
  ASSERT_EQ(rows.chips.size(), 1u);
  EXPECT_EQ(rows.chips[0]["serial"], "01:02:03:04");
}

// Among several boards a generator runs on a board's thread: a stop signal, whichever
// thread it reaches, kills it as well and ends the run, no chip touched.
TEST(Gang, AStopWhileAGeneratorRunsKillsIt) {
  TempDir dir;
  RunOptions options = gang::prepare(dir, {"1", "2"}, 1);
  ASSERT_EQ(::mkfifo((dir / "ready.fifo").c_str(), 0600), 0);
  write_script(dir, "gen.sh", "#!/bin/sh\necho $$ > ready.fifo\nexec sleep 600\n");
  const std::string chip = dir.read("tray/1/01");
  const TempDir streams;
  const pid_t pid = start_velnor(
      dir, {"program", "image.bin", "--repeat", "--count", "2", "--yes", "--port", "1",
            "--port", "2", "--serial-command", "./gen.sh", "--serial-at", "0x7FC",
            "--serial-timeout", "600"},
      options, streams);
  pid_t generator = 0;
  std::ifstream(dir / "ready.fifo") >> generator;
  ::kill(pid, SIGINT);
  const Outcome run = wait_velnor(pid, streams);
  EXPECT_EQ(run.status, 130) << run.err;
  EXPECT_NE(run.err.find("interrupted: stopped by signal 2"), std::string::npos) << run.err;
  ASSERT_GT(generator, 0);
  EXPECT_NE(::kill(generator, 0), 0) << "the generator outlived the run";
  EXPECT_EQ(dir.read("tray/1/01"), chip);
  EXPECT_EQ(dir.read("tray/2/01"), chip);
}

}  // namespace
}  // namespace velnor::commands::testing

namespace velnor::commands::testing {
namespace {

// A job made from a command line, shown, run with the operator's options beside it, its
// rows naming it; options the job fixes refused; a changed image refused before the
// first chip, naming both CRCs.
TEST(Job, MadeShownRunAndRefusedOnceItsImageChanged) {
  TempDir dir;
  fill_tray(dir, {{"01", ChipType::at89c2051}, {"02", ChipType::at89c2051},
                  {"03", ChipType::at89c2051}});
  fs::create_directory(dir / "jobs");
  dir.write("image.bin", image_text());
  dir.write("keys.txt", "7\n8\n9\n");
  RunOptions options;
  options.board = tray_board();
  Outcome run = run_velnor(dir, {"job", "new", "jobs/batch.toml", "image.bin", "--device", "2051",
                                 "--serial-list", "keys.txt", "--serial-at", "0x7FC",
                                 "--serial-format=be", "--log", "run.csv", "--count", "3",
                                 "--lock", "1"},
                           options);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string crc = crc_of(image_text() + std::string(1024, '\xFF'));
  const std::string job = dir.read("jobs/batch.toml");
  // Paths from the job's folder, so that the job runs from anywhere.
  for (const std::string& line : std::vector<std::string>{"image = \"../image.bin\"", "format = \"bin\"",
                                 "crc32 = \"" + crc + "\"", "device = \"2051\"",
                                 "serial_list = \"../keys.txt\"", "serial_at = \"0x7FC\"",
                                 "serial_format = \"be\"", "log = \"../run.csv\"", "count = 3",
                                 "lock = \"1\"", "erase = true", "verify = true"})
    EXPECT_NE(job.find(line + "\n"), std::string::npos) << line << "\n" << job;

  run = run_velnor(dir, {"job", "show", "jobs/batch.toml"}, options);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("  crc32 = " + crc + "\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Runs as: velnor program image.bin --repeat --format bin --device 2051"), std::string::npos) << run.out;

  // The job fixes the device and the serial field; the count is the operator's.
  for (const std::vector<std::string>& fixed :
       {std::vector<std::string>{"--device", "4051"}, {"--serial-at", "0x10"},
        {"--log", "other.csv"}}) {
    std::vector<std::string> args{"program", "--job", "jobs/batch.toml", "--yes", "--port", "1"};
    args.insert(args.end(), fixed.begin(), fixed.end());
    run = run_velnor(dir, args, options);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("velnor program: --job jobs/batch.toml: " + fixed[0] +
                           ": the job fixes it"),
              std::string::npos)
        << run.err;
  }
  EXPECT_FALSE(fs::exists(dir / "run.csv"));
  run = run_velnor(dir, {"program", "--job", "jobs/batch.toml", "--yes", "--port", "1",
                         "--count", "2"},
                   options);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("2 chips, 2 passed"), std::string::npos) << run.err;
  EXPECT_EQ(at(dir.read("tray/02"), 0x7FC, 4), std::string("\0\0\0\x08", 4));
  const std::string job_crc = crc_of(job);
  const auto rows = csv_rows(dir.read("run.csv"));
  ASSERT_EQ(rows.size(), 5u);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i][16], "jobs/batch.toml");
    EXPECT_EQ(rows[i][17], job_crc);
    EXPECT_EQ(rows[i][11], i % 2 == 0 ? "1" : "");  // the job's --lock
  }

  // One byte changed: refused before the chip, the log as it was.
  std::string changed = image_text();
  changed[5] = 'x';
  dir.write("image.bin", changed);
  const std::string log = dir.read("run.csv");
  const std::string chip = dir.read("tray/03");
  run = run_velnor(dir, {"program", "--job", "jobs/batch.toml", "--yes", "--port", "1"}, options);
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find("--job jobs/batch.toml: image.bin has changed since the job was "
                         "made: its CRC-32 over the AT89C2051 is " +
                         crc_of(changed + std::string(1024, '\xFF')) + ", the job's " + crc),
            std::string::npos)
      << run.err;
  EXPECT_EQ(dir.read("run.csv"), log);
  EXPECT_EQ(dir.read("tray/03"), chip);
}

// A job that is not whole is refused with its line and key, before anything is opened.
TEST(Job, AJobFileThatIsWrongIsRefusedWithItsLineAndKey) {
  const std::string head = "image = \"image.bin\"\nformat = \"bin\"\ncrc32 = \"" +
                           crc_of(image_text() + std::string(3072, '\xFF')) +
                           "\"\ndevice = \"auto\"\n";
  const struct {
    const char* name;
    std::string job;  // empty: no file
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {"no such job", "", {}, "--job job.toml: cannot be read: No such file or directory"},
      {"not TOML", head + "count = = 3\n", {}, "--job job.toml: line 5: not TOML: "},
      {"an unknown key", head + "serial_formt = \"be\"\n", {},
       "line 5: unknown key 'serial_formt'; did you mean 'serial_format'?"},
      {"a wrong type", head + "count = \"3\"\n", {}, "line 5: 'count' takes an integer."},
      {"a table", head + "[serial]\nat = 3\n", {}, "line 5: 'serial' takes a string."},
      {"a missing field", "image = \"image.bin\"\nformat = \"bin\"\ndevice = \"auto\"\n", {},
       "no 'crc32': a job gives image, format, crc32 and device"},
      {"a missing image", "image = \"gone.bin\"\nformat = \"bin\"\ncrc32 = \"0\"\n"
                          "device = \"auto\"\n",
       {}, "gone.bin: cannot be read: No such file or directory"},
      {"a value the program refuses", head + "serial = \"0x7FC:1\"\nserial_on_fail = \"keep\"\n", {},
       "--serial-on-fail keep: give reuse or discard"},
      {"a file beside the job", head, {"other.bin"}, "the job names the image"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fill_tray(dir, {{"01", ChipType::at89c2051}});
    dir.write("image.bin", image_text());
    if (!c.job.empty()) dir.write("job.toml", c.job);
    const std::string chip = dir.read("tray/01");
    RunOptions options;
    options.board = tray_board();
    std::vector<std::string> args{"program", "--job", "job.toml", "--yes", "--port", "1",
                                  "--count", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome run = run_velnor(dir, args, options);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(dir.read("tray/01"), chip);
  }
}

// A job keeps each flag as the command line gave it, =false as well as the flag alone; a
// flag left out keeps what a run does without it.
TEST(Job, KeepsEachFlagAsTheCommandLineGaveIt) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  } cases[] = {
      {{}, {"erase = true", "verify = true", "force = false", "truncate = false",
            "stop_on_fail = false"}},
      {{"--force", "--truncate", "--no-erase", "--no-verify", "--stop-on-fail"},
       {"erase = false", "verify = false", "force = true", "truncate = true",
        "stop_on_fail = true"}},
      {{"--force=false", "--truncate=false", "--no-erase=false", "--no-verify=false",
        "--stop-on-fail=false"},
       {"erase = true", "verify = true", "force = false", "truncate = false",
        "stop_on_fail = false"}},
      {{"--force=true", "--no-erase=true"}, {"erase = false", "force = true"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TempDir dir;
    dir.write("image.bin", image_text());
    std::vector<std::string> args{"job", "new", "job.toml", "image.bin", "--device", "2051"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome run = run_velnor(dir, args);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string job = dir.read("job.toml");
    for (const std::string& line : c.lines)
      EXPECT_NE(job.find("\n" + line + "\n"), std::string::npos) << line << "\n" << job;
  }
}

// velnor job new judges the command line as a run would, and writes nothing it refuses.
TEST(Job, ACommandLineThatWouldBeRefusedMakesNoJob) {
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--yes"}, "--yes is the operator's, not the job's"},
      {{"--serial", "0x7FE:1", "--device", "2051"}, "lies beyond the AT89C2051"},
      {{"--serial-list", "none.txt", "--serial-at", "0x7F0"}, "--serial-list none.txt: cannot be read"},
      {{"--devise", "2051"}, "did you mean '--device'?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    TempDir dir;
    dir.write("image.bin", image_text());
    std::vector<std::string> args{"job", "new", "job.toml", "image.bin"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome run = run_velnor(dir, args);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "job.toml"));
  }
}

}  // namespace
}  // namespace velnor::commands::testing
