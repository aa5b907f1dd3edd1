// velnor report over logs and a ledger: the figures per job, station, board and run, as
// text, JSON and a page that headless Chromium shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "tests/commands/command_run.h"
#include "tests/support/said_words.h"
#include "tests/support/pg_server.h"

namespace velnor::commands::testing {
namespace {

using velnor::test_support::says;

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::PgServer;

// A log row's cells that the report reads; the others empty.
struct Row {
  // The rows in write_logs are plain brace lists, and every member but chip is a const char*, so
  // two cells swapped in a list still compile. Keep the lists in this order.
  const char* time;
  int chip;
  const char* serial;  // "" for none
  const char* result;
  const char* fault;
  const char* job;
  const char* board;
  // Kept as text so that a started row can leave it empty in the CSV. json_log passes it through
  // std::stod, which throws on an empty string, so such a row can only go into csv_log.
  const char* seconds;
};

// A CSV log of the current version with these rows.
std::string csv_log(const std::vector<Row>& rows) {
  // The header names 19 columns and each row below must fill as many, which is why it has runs of
  // commas for the empty cells. A column added here needs its cell at the same place there.
  std::string text =
      "time,chip,file,file_crc32,chip_crc32,device,signature,serial,serial_field,result,"
      "differing,lock_bits,seconds,fault,serial_source,serial_line,job,job_crc32,board\n";
  for (const Row& r : rows) {
    const std::string field = std::string(r.serial).empty() ? "" : "07FCH:4:le";
    // The fault stands in quotes so that it may hold a comma. It goes in unescaped, so a row's
    // fault must not hold a double quote itself.
    text += std::string(r.time) + "," + std::to_string(r.chip) + ",image.bin,,,AT89C2051,1E 21," +
            r.serial + "," + field + "," + r.result + ",,," + r.seconds + ",\"" + r.fault +
            "\",,," + r.job + ",," + r.board + "\n";
  }
  return text;
}

// One JSON object a line. The serial of a row is not used: it is written as null whatever the row
// says, so the report has only the rows themselves to count as units.
std::string json_log(const std::vector<Row>& rows) {
  std::string text;
  for (const Row& r : rows) {
    json row{{"time", r.time},     {"chip", r.chip},     {"file", "image.bin"},
             {"serial", nullptr},  {"serial_field", nullptr},
             {"result", r.result}, {"seconds", std::stod(r.seconds)},
             {"fault", std::string(r.fault).empty() ? json(nullptr) : json(r.fault)},
             {"job", r.job},       {"board", r.board}};
    text += row.dump() + "\n";
  }
  return text;
}

// Station a: two runs on two boards, a failed chip's number passed on the next chip, a
// claim row and a line cut short; station b: no serial numbers.
void write_logs(const TempDir& dir) {
  // Serial numbers 1000 to 1004 make five units: 1000 and 1004 pass at the first attempt, 1001 at
  // its second, 1002 and 1003 not at all. That gives a first-pass yield of 2/5 and a final yield
  // of 3/5. The started row is no chip of its own, so seven rows count as six chips, and the chip
  // number going back to 1 there begins the second run.
  dir.write("a.csv",
            csv_log({
                {"2027-01-04T08:00:00Z", 1, "1000", "passed", "", "j1", "LPT1", "5.1"},
                {"2027-01-04T08:00:10Z", 2, "1001", "failed", "1028 locations differ from the file",
                 "j1", "LPT2", "5.2"},
                {"2027-01-04T08:00:20Z", 3, "1001", "passed", "", "j1", "LPT1", "5.0"},
                {"2027-01-04T08:30:00Z", 4, "1002", "failed", "3 locations differ from the file",
                 "j1", "LPT2", "5.0"},
                {"2027-01-04T08:40:00Z", 5, "1003", "failed", "the chip never became ready", "j1",
                 "LPT1", "2.0"},
                {"2027-01-04T09:09:59Z", 1, "1004", "started", "", "j1", "LPT1", ""},
                {"2027-01-04T09:10:00Z", 1, "1004", "passed", "", "j1", "LPT1", "5.0"},
            }) + "2027-01-04T09:10:05Z,2,ima");
  // Two of three units pass, 66.7 % for both yields, since no unit without a serial number can be
  // matched to a second attempt.
  dir.write("b.jsonl",
            json_log({
                {"2027-01-04T08:05:00Z", 1, "", "passed", "", "j2", "LPT1", "4.0"},
                {"2027-01-04T08:06:00Z", 2, "", "failed", "1 location differs from the file", "j2",
                 "LPT1", "4.0"},
                {"2027-01-04T08:07:00Z", 3, "", "passed", "", "j2", "LPT1", "4.0"},
            }));
}

// The whole object is compared, so each use also checks that nothing was interrupted, and a key
// added to the report's figures fails here until it is added too.
json figures(long chips, long passed, long failed, double first, double final, double rate) {
  return {{"chips", chips},           {"passed", passed},      {"failed", failed},
          {"interrupted", 0},         {"first_pass_yield", first}, {"final_yield", final},
          {"chips_per_hour", rate}};
}

// The group `name` of a list of the JSON, without its causes.
json group(const json& list, const std::string& key, const std::string& name) {
  // Each item is copied, so that erasing its name and causes leaves the report itself as it was.
  for (json item : list) {
    if (item[key] == name) {
      item.erase(key);
      item.erase("causes");
      return item;
    }
  }
  // A missing group comes back as null, which equals no figures, so the caller's comparison fails
  // and prints it.
  return nullptr;
}

// Both sources, the logs and the ledger, are held to these same figures. The reference returned is
// to the argument and must not outlive it.
const json& checked_report(const json& report) {
  // Eight units stand behind the nine chips, as 1001 was tried twice: 4/8 pass at first and 5/8 in
  // the end. The rate is the chips over the time from first row to last, here 9 in 70 minutes, or
  // 7.7 an hour.
  EXPECT_EQ(report["total"], figures(9, 5, 4, 50.0, 62.5, 7.7));
  EXPECT_EQ(group(report["by_station"], "station", "a"), figures(6, 3, 3, 40.0, 60.0, 5.1));
  EXPECT_EQ(group(report["by_station"], "station", "b"), figures(3, 2, 1, 66.7, 66.7, 90.0));
  // A serial number counts once, with the board of its first attempt.
  EXPECT_EQ(group(report["by_board"], "board", "LPT1"), figures(7, 5, 2, 66.7, 66.7, 6.0));
  // Unit 1001 failed on LPT2 first, so its later pass on LPT1 counts in LPT2's final yield: one
  // unit of two, although that board passed no chip. LPT1 in turn has seven chips but only six
  // units.
  EXPECT_EQ(group(report["by_board"], "board", "LPT2"), figures(2, 0, 2, 0.0, 50.0, 4.0));
  EXPECT_EQ(group(report["by_job"], "job", "j2"), figures(3, 2, 1, 66.7, 66.7, 90.0));
  std::vector<std::string> runs;
  for (const json& run : report["by_run"]) runs.push_back(run["run"]);
  EXPECT_EQ(runs, (std::vector<std::string>{"2027-01-04T08:00:00Z line 2",
                                            "2027-01-04T08:05:00Z line 1",
                                            "2027-01-04T09:09:59Z line 7"}));
  // Numbers in a fault become N, so 1028 and 3 locations fall together as one cause, while the
  // singular wording stays a cause apart.
  EXPECT_EQ(report["causes"], json::parse(R"([
      {"cause": "N locations differ from the file", "count": 2},
      {"cause": "N location differs from the file", "count": 1},
      {"cause": "the chip never became ready", "count": 1}])"));
  // Buckets with no finished chip give no point: five points cover the 70 minutes, and the started
  // row at 09:09:59 makes none. The first holds three chips in 300 seconds, hence 36.0 an hour.
  EXPECT_EQ(report["over_time"]["bucket_seconds"], 300);
  const json& points = report["over_time"]["points"];
  EXPECT_EQ(points.size(), 5u);
  EXPECT_EQ(points[0], json::parse(R"({"time": "2027-01-04T08:00:00Z", "chips": 3, "passed": 2,
                                       "yield": 66.7, "chips_per_hour": 36.0})"));
  return report;
}

TEST(Report, FiguresPerJobStationBoardAndRunFromLogs) {
  TempDir dir;
  write_logs(dir);
  const Outcome run = run_velnor(dir, {"report", "a.csv", "b.jsonl", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "velnor report: a.csv: 1 line that is not a whole row, passed over\n");
  checked_report(json_of(run));

  const Outcome text = run_velnor(dir, {"report", "a.csv", "b.jsonl"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out.substr(0, text.out.find('\n')),
            "Chips 9, passed 5, failed 4; first-pass yield 50.0 %, final yield 62.5 %, 8 chips per "
            "hour");
  // The text rounds the rate to whole chips, so the 4.0 of the JSON is 4 here, and 7.7 is 8 in the
  // line above.
  EXPECT_TRUE(std::regex_search(
      text.out, std::regex("\n  LPT2 +2 +0 +2 +0\\.0 % +50\\.0 % +4\n")))
      << text.out;
  EXPECT_NE(text.out.find("\nCauses of failure:\n  2  N locations differ from the file\n"),
            std::string::npos)
      << text.out;

  // One file that is no log refuses the whole report: the good a.csv beside it yields no partial
  // figures on standard output.
  dir.write("other.txt", "not a log\n");
  const Outcome refused = run_velnor(dir, {"report", "a.csv", "other.txt", "--json"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_TRUE(says(refused.err, "other.txt: is not a results log of velnor"))
      << refused.err;
  EXPECT_EQ(refused.out, "");
}

// The same rows, synced into a ledger by station, give the same figures from it.
TEST(Report, ALedgerGivesTheFiguresOfItsStationsLogs) {
  if (!PgServer::binaries()) GTEST_SKIP() << PgServer::missing;
  PgServer server;
  TempDir dir;
  write_logs(dir);
  ASSERT_EQ(run_velnor(dir, {"ledger", "init", server.uri()}).status, 0);
  for (const char* log : {"a.csv", "b.jsonl"}) {
    // The file's stem, a or b, is the station name that checked_report looks for.
    const std::string station = fs::path(log).stem().string();
    const Outcome sync =
        run_velnor(dir, {"ledger", "sync", log, "--ledger", server.uri(), "--station", station});
    ASSERT_EQ(sync.status, 0) << sync.err;
  }
  // A role that may only read the ledger reports from it.
  server.sql("CREATE ROLE viewer LOGIN PASSWORD 'viewer-Secret-3'; GRANT USAGE ON SCHEMA velnor "
             "TO viewer; GRANT SELECT ON ALL TABLES IN SCHEMA velnor TO viewer");
  RunOptions options;
  options.environment = {"PGPASSWORD=viewer-Secret-3"};
  const Outcome run = run_velnor(dir, {"report", server.uri("viewer"), "--json"}, options);
  ASSERT_EQ(run.status, 0) << run.err;
  checked_report(json_of(run));
}

// Chromium, as the page's reader: nothing of the sandbox as root, no profile, no network.
std::optional<std::string> chromium() {
  for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (::access(path, X_OK) == 0) return path;
  return std::nullopt;
}

Outcome run_chromium(const TempDir& dir, const std::vector<std::string>& more) {
  // The profile and the streams directory below are locals of this function, so they last until
  // wait_velnor has returned. The caller must have checked that chromium() finds a browser, as its
  // result is dereferenced unchecked.
  const TempDir profile;
  std::vector<std::string> words{*chromium(), "--headless", "--disable-gpu", "--disable-quic",
                                 "--no-first-run", "--disable-background-networking",
                                 "--disable-component-update", "--disable-sync",
                                 "--user-data-dir=" + profile.path().string()};
  // Chromium refuses to start as root with its sandbox on.
  if (::geteuid() == 0) words.emplace_back("--no-sandbox");
  words.insert(words.end(), more.begin(), more.end());
  test_support::RunSettings settings;
  settings.environment = {"HOME=" + profile.path().string()};
  const test_support::ChildCommand command(words, settings.child_environment_in(dir.path()),
                                           dir.path().string(), 120);
  const TempDir streams;
  const std::string out = (streams / "out").string();
  const std::string err = (streams / "err").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    command.exec_with_files("/dev/null", out.c_str(), err.c_str());
  }
  return wait_velnor(pid, streams);
}

// The page as Chromium reads it: every figure of its tables and charts is the JSON's,
// and it draws (a screenshot of the window's size).
TEST(Report, ThePageInChromiumShowsTheFiguresOfTheJson) {
  if (!chromium()) GTEST_SKIP() << "Chromium is not installed (scripts/setup.sh installs it)";
  TempDir dir;
  write_logs(dir);
  // One run writes both the JSON and the page, so the two can be compared figure by figure.
  const Outcome run = run_velnor(dir, {"report", "a.csv", "b.jsonl", "--json", "--html", "line.html"});
  ASSERT_EQ(run.status, 0) << run.err;
  const json report = json_of(run);
  const std::string page = "file://" + (dir / "line.html").string();
  const Outcome dom = run_chromium(dir, {"--dump-dom", page});
  ASSERT_EQ(dom.status, 0) << dom.err;

  // Each table cell: its group, name and key, and the figure.
  const std::regex cell("<td data-group=\"([^\"]*)\" data-name=\"([^\"]*)\" data-key=\"([^\"]*)\">"
                        "([^<]*)</td>");
  std::map<std::string, int> cells;
  for (auto it = std::sregex_iterator(dom.out.begin(), dom.out.end(), cell);
       it != std::sregex_iterator(); ++it) {
    const std::string group = (*it)[1];
    const std::string name = (*it)[2];
    const json& figures = group == "total" ? report["total"] : [&]() -> const json& {
      for (const json& item : report["by_" + group])
        if (item[group] == name) return item;
      return report["missing"];
    }();
    EXPECT_EQ(json::parse((*it)[4].str()), figures[(*it)[3].str()]) << group << " " << name;
    ++cells[group];
  }
  // Six cells for each group: one total, two jobs, stations and boards, three runs. The count
  // catches a table left out, which the loop above would pass over in silence.
  EXPECT_EQ(cells, (std::map<std::string, int>{
                       {"total", 6}, {"job", 12}, {"station", 12}, {"board", 12}, {"run", 18}}));
  // The charts: a point a time for the yield, a bar a time for the rate, a bar a cause,
  // board and station.
  const auto values = [&](const std::string& chart) {
    // A chart that is not in the page leaves start at npos, and substr then throws, which fails
    // the test.
    const std::size_t start = dom.out.find("<svg id=\"" + chart + "\"");
    const std::string svg = dom.out.substr(start, dom.out.find("</svg>", start) - start);
    std::vector<double> found;
    const std::regex value("data-value=\"([0-9.]+)\"");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), value);
         it != std::sregex_iterator(); ++it)
      found.push_back(std::stod((*it)[1]));
    return found;
  };
  std::vector<double> yield;
  std::vector<double> rate;
  for (const json& point : report["over_time"]["points"]) {
    yield.push_back(point["yield"]);
    rate.push_back(point["chips_per_hour"]);
  }
  // Exact comparison of doubles works here because the page and the JSON give the same decimal
  // text, which parses to the same value.
  EXPECT_EQ(values("yield"), yield);
  EXPECT_EQ(values("rate"), rate);
  EXPECT_EQ(values("causes"), (std::vector<double>{2, 1, 1}));
  EXPECT_EQ(values("failed-by-board"), (std::vector<double>{2, 2}));
  EXPECT_EQ(values("failed-by-station"), (std::vector<double>{3, 1}));
  EXPECT_EQ(dom.out.find("http"), dom.out.find("http://www.w3.org/2000/svg"))
      << "the page fetches nothing";

  const Outcome shot = run_chromium(
      dir, {"--window-size=1000,1400", "--screenshot=" + (dir / "line.png").string(), page});
  ASSERT_EQ(shot.status, 0) << shot.err;
  const std::string png = dir.read("line.png");
  // The width and height stand at bytes 16 to 23 of a PNG, so this size keeps the reads below
  // within the string.
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // The casts matter where char is signed: 1000 is 03 E8, and E8 would otherwise extend its sign
  // over the higher bytes. With them it is 3 * 256 + 232.
  const auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  EXPECT_EQ(be32(16), 1000);
  EXPECT_EQ(be32(20), 1400);
}

}  // namespace
}  // namespace velnor::commands::testing
