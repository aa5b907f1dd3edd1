// velnor program --repeat and velnor check on the simulated board: a tray of chips, the
// results log, serial numbers, the refusals before the first chip, and the board
// check's verdicts.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "image/checksum.h"
#include "sim/state_file.h"
#include "tests/commands/command_run.h"

namespace velnor::commands::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using nlohmann::json;
using sim::ChipType;

// 1 KB with no FF, so that every byte is programmed: it fits every chip.
std::string image_text(unsigned seed = 1) {
  std::string bytes(1024, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((i * 7 + seed * 31) % 0xFF);
  return bytes;
}

// The tray's chips, erased, one state file each.
void fill_tray(const TempDir& dir, const std::vector<std::pair<std::string, ChipType>>& chips,
               const std::string& tray = "tray") {
  fs::create_directory(dir / tray);
  for (const auto& [name, type] : chips)
    sim::save_state(dir / (tray + "/" + name), type, sim::erased_contents(type));
}

std::string tray_board(const std::string& tray = "tray") {
  return "sim:clock=virtual,tray=" + tray;
}

// RFC 4180 records of a CSV text, a record per line (the log's fields hold no line end).
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = !quoted;
      } else if (c == ',' && !quoted) {
        fields.emplace_back();
      } else {
        fields.back() += c;
      }
    }
    rows.push_back(fields);
  }
  return rows;
}

std::vector<json> json_rows(const std::string& text) {
  std::vector<json> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    rows.push_back(json::parse(line, nullptr, false));
  return rows;
}

std::string at(const std::string& bytes, std::size_t address, std::size_t n) {
  return bytes.substr(address, n);
}

TEST(ProductionRun, ATrayOfFiveChipsEachWithItsRowSerialNumberAndTheCounts) {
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
  const auto rows = csv_rows(dir.read("batch.csv"));
  ASSERT_EQ(rows.size(), 6u) << dir.read("batch.csv");
  EXPECT_EQ(rows[0], (std::vector<std::string>{"time", "chip", "file", "file_crc32", "chip_crc32",
                                               "device", "signature", "serial", "serial_field",
                                               "result", "differing", "lock_bits", "seconds",
                                               "fault"}));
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
    ASSERT_EQ(row.size(), 14u);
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

// "CRC-32 F4DDCEED, sum F6AA" of bytes.
std::string figures(const std::string& bytes) {
  const image::Checksums sums = image::checksums(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return "CRC-32 " + sums.crc32_text() + ", sum " + sums.sum_text();
}

std::string crc_of(const std::string& bytes) { return figures(bytes).substr(7, 8); }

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

TEST(ProductionRun, StopOnFailEndsTheRunAtTheFirstChipThatFails) {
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

TEST(ProductionRun, AStoppedRunResumesFromTheNextNumberAndKeepsWhatTheLogHeld) {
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
  const std::vector<json> rows = json_rows(log.substr(held.size() + 1));
  ASSERT_EQ(rows.size(), 4u) << log;
  EXPECT_EQ(rows[0]["serial"], 520);
  EXPECT_EQ(rows[1]["serial"], 530);
  EXPECT_EQ(rows[2]["serial"], 500);
  EXPECT_EQ(rows[0]["serial_field"], "07F0H:5:ascii");
  EXPECT_EQ(rows[1]["result"], "passed");
  EXPECT_EQ(rows[1]["chip"], 2);
}

TEST(ProductionRun, RefusedBeforeTheFirstChipWithTheTrayAndTheLogUntouched) {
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
      {"a log that may not be written", {"--log", "locked.csv"}, 2,
       "--log locked.csv: Permission denied"},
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
TEST(ResultsLog, ARunGoesOnAfterEveryNumberAnyRowOfItsFileAndFieldClaims) {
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
TEST(ProductionRun, ALogThatCannotTakeARowStopsTheRunBeforeTheNextChip) {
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
  options.file_size_limit = static_cast<long>(held.size()) + 150;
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

// --json that standard output does not take: the chips are programmed, but the run does
// not end 0, as a single command does not.
TEST(ProductionRun, JsonThatStandardOutputRefusesEndsTheRunWithStatus2) {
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
  dir.write("run.csv", "");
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
  EXPECT_EQ(dir.read("run.csv"), "");
}

TEST(Check, SaysWhetherTheBoardAnswersAndWhatIsInTheSocket) {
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
    const json result = json::parse(run.out, nullptr, false);
    if (c.verdict == nullptr) {
      EXPECT_FALSE(result.contains("board_check")) << run.out;
    } else {
      EXPECT_EQ(result["board_check"]["verdict"], c.verdict) << run.out;
      EXPECT_EQ(result["board_check"]["port_a"].size(), 12u) << run.out;
    }
  }
}

// The run's first step is the board check: with nothing behind the port no chip is
// worked on, counted or logged.
TEST(ProductionRun, ABoardThatDoesNotAnswerEndsTheRunAtTheFirstChip) {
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

}  // namespace
}  // namespace velnor::commands::testing
