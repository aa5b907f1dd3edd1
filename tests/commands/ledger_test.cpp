// velnor program --repeat --ledger on a real PostgreSQL server of the test's own: the
// stations of a line drawing serial numbers from one ledger, its refusals before the
// chip, and the faults of a server that goes away, comes back or drops a station.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sim/state_file.h"
#include "tests/commands/command_run.h"
#include "tests/support/said_words.h"
#include "tests/support/pg_server.h"

namespace velnor::commands::testing {
namespace {

using velnor::test_support::says;

namespace fs = std::filesystem;
using sim::ChipType;
using test_support::PgServer;

#define NEEDS_SERVER() \
  if (!PgServer::binaries()) GTEST_SKIP() << PgServer::missing

constexpr const char* alice_password = "alice-Secret-7";

// 1 KB with no FF: every byte is programmed.
std::string image_text() {
  std::string bytes(1024, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + 31) % 0xFF);
  return bytes;
}

void fill_tray(const TempDir& dir, const std::string& tray, int chips) {
  fs::create_directories(dir / tray);
  for (int i = 1; i <= chips; ++i) {
    const std::string name = tray + "/0" + std::to_string(i);
    sim::save_state(dir / name, ChipType::at89c2051, sim::erased_contents(ChipType::at89c2051));
  }
}

// A ledger made in the server's database, and the station role alice.
void make_ledger(const PgServer& server, const TempDir& dir) {
  const Outcome init = run_velnor(dir, {"ledger", "init", server.uri()});
  ASSERT_EQ(init.status, 0) << init.err;
  server.sql("CREATE ROLE alice LOGIN PASSWORD '" + std::string(alice_password) +
             "'; GRANT velnor_station TO alice");
}

// A station's run on its own tray `tray` as alice, the password from PGPASSWORD.
RunOptions station(const std::string& tray) {
  RunOptions options;
  options.board = "sim:clock=virtual,tray=" + tray;
  options.environment = {"PGPASSWORD=" + std::string(alice_password)};
  return options;
}

std::vector<std::string> run_args(const PgServer& server, const std::string& name, int count,
                                  std::vector<std::string> more) {
  std::vector<std::string> args{"program", "image.bin", "--repeat", "--count",
                                std::to_string(count), "--yes", "--port", "1",
                                "--log", name + ".jsonl", "--ledger", server.uri("alice"),
                                "--station", name};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::vector<nlohmann::json> rows_of(const std::string& text, bool claims = false) {
  std::vector<nlohmann::json> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json row = nlohmann::json::parse(line, nullptr, false);
    if (!row.is_discarded() && (row["result"] == "started") == claims) rows.push_back(row);
  }
  return rows;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Two stations at once on each source: no value on two chips, in the database and in
// the stations' logs; each row in the ledger names its station, board, run and job.
TEST(Ledger, TwoStationsShareEachSourceAndNameTheirRows) {
  NEEDS_SERVER();
  PgServer server;
  TempDir dir;
  make_ledger(server, dir);
  dir.write("image.bin", image_text());
  dir.write("list.txt", "# the line's numbers\n5000\n5001\n5002\n\n5003\n5004\n5005\n5006\n");
  // A generator of random values, each station its own.
  dir.write("gen.sh", "#!/bin/sh\nprintf '%08X\\n' 1$(tr -dc 0-9 < /proc/sys/kernel/random/uuid "
                      "| cut -c1-9)\n");
  fs::permissions(dir / "gen.sh", fs::perms::owner_all);
  const Outcome added = run_velnor(dir, {"ledger", "add-list", "list.txt", "--ledger", server.uri()});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_TRUE(says(added.err, "7 values")) << added.err;
  // Station B takes its password from a password file, A from PGPASSWORD.
  dir.write("pgpass", "*:*:*:alice:" + std::string(alice_password) + "\n");
  fs::permissions(dir / "pgpass", fs::perms::owner_read | fs::perms::owner_write);

  const struct {
    const char* name;
    std::vector<std::string> source;
  } sources[] = {
      {"counter", {"--serial", "0x7FC:1000"}},
      {"list", {"--serial-list", "list.txt", "--serial-at", "0x7FC"}},
      {"generator", {"--serial-command", "./gen.sh", "--serial-at", "0x7FC"}},
  };
  for (const auto& source : sources) {
    SCOPED_TRACE(source.name);
    const std::string a = std::string(source.name) + "-a";
    const std::string b = std::string(source.name) + "-b";
    fill_tray(dir, a, 3);
    // Station B has two boards, a tray each.
    fill_tray(dir, b + "/1", 3);
    fill_tray(dir, b + "/2", 3);
    RunOptions b_options = station(b);
    b_options.environment = {"PGPASSFILE=" + (dir / "pgpass").string()};
    const TempDir a_streams;
    const TempDir b_streams;
    const pid_t a_pid = start_velnor(dir, run_args(server, a, 3, source.source), station(a), a_streams);
    std::vector<std::string> b_args = run_args(server, b, 3, source.source);
    b_args.insert(b_args.end(), {"--port", "2"});
    const pid_t b_pid = start_velnor(dir, b_args, b_options, b_streams);
    const Outcome a_run = wait_velnor(a_pid, a_streams);
    const Outcome b_run = wait_velnor(b_pid, b_streams);
    ASSERT_EQ(a_run.status, 0) << a_run.err;
    ASSERT_EQ(b_run.status, 0) << b_run.err;

    std::set<std::string> serials;
    for (const std::string& name : {a, b}) {
      const auto rows = rows_of(dir.read(name + ".jsonl"));
      ASSERT_EQ(rows.size(), 3u) << name;
      for (const auto& row : rows) {
        EXPECT_EQ(row["result"], "passed");
        EXPECT_TRUE(serials.insert(row["serial"].dump()).second) << row["serial"] << " twice";
      }
    }
    if (std::string(source.name) == "counter") {
      EXPECT_EQ(*serials.begin(), "1000");
      EXPECT_EQ(*serials.rbegin(), "1005");
    }
    if (std::string(source.name) == "list") {
      // Six of the seven lines, the first six, each once.
      EXPECT_EQ(serials, (std::set<std::string>{"5000", "5001", "5002", "5003", "5004", "5005"}));
      EXPECT_EQ(server.sql("SELECT count(*) FROM velnor.list_values WHERE taken"), "6\n");
    }
    // The claims and the rows, as the database holds them.
    const std::string kind = std::string(source.name) == "counter" ? "counter"
                             : std::string(source.name) == "list" ? "list %"
                                                                   : "command %";
    EXPECT_EQ(server.sql("SELECT count(DISTINCT value), count(*) FROM velnor.claims WHERE source "
                         "LIKE '" + kind + "'"),
              "6|6\n");
    const auto rows = lines_of(server.sql(
        "SELECT station, board, run <> '', coalesce(job, '-'), result FROM velnor.results "
        "WHERE station IN ('" + a + "', '" + b + "') ORDER BY station, id"));
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0], a + "|LPT1|t|-|passed");
    EXPECT_TRUE(std::regex_match(rows[5], std::regex(b + "\\|LPT[12]\\|t\\|-\\|passed"))) << rows[5];
  }
  // A generator's value that station generator-a holds is refused to another station
  // before its chip.
  const std::string held = rows_of(dir.read("generator-a.jsonl"))[0]["serial"];
  std::string digits;
  for (const char c : held) if (c != ':') digits += c;
  dir.write("same.sh", "#!/bin/sh\necho " + digits + "\n");
  fs::permissions(dir / "same.sh", fs::perms::owner_all);
  fill_tray(dir, "c", 1);
  const std::string chip = dir.read("c/01");
  const Outcome c_run = run_velnor(
      dir, run_args(server, "c", 1, {"--serial-command", "./same.sh", "--serial-at", "0x7FC"}),
      station("c"));
  EXPECT_EQ(c_run.status, 2) << c_run.err;
  EXPECT_TRUE(says(c_run.err, "--serial-command ./same.sh: printed " + held +
                           ", which station generator-a (run "))
      << c_run.err;
  EXPECT_TRUE(says(c_run.err, "chip 1) holds in the ledger: chip 1 was not touched"))
      << c_run.err;
  EXPECT_EQ(dir.read("c/01"), chip);
  EXPECT_TRUE(rows_of(dir.read("c.jsonl")).empty());
  // A job keeps the ledger (never a password), and its run names the station the
  // operator gives.
  const Outcome made = run_velnor(dir, {"job", "new", "line.toml", "image.bin", "--serial",
                                        "0x7FC:1000", "--log", "job.jsonl", "--ledger",
                                        server.uri("alice")});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_NE(dir.read("line.toml").find("ledger = \"" + server.uri("alice") + "\""),
            std::string::npos)
      << dir.read("line.toml");
  fill_tray(dir, "job", 1);
  const Outcome job = run_velnor(dir, {"program", "--job", "line.toml", "--count", "1", "--yes",
                                       "--port", "1", "--station", "by-job"},
                                 station("job"));
  ASSERT_EQ(job.status, 0) << job.err;
  // The job by its real path, as the log names it.
  EXPECT_EQ(server.sql("SELECT job, cells[8] FROM velnor.results WHERE station = 'by-job'"),
            (fs::canonical(dir.path()) / "line.toml").string() + "|1006\n");
  // A list is loaded once.
  const Outcome again = run_velnor(dir, {"ledger", "add-list", "list.txt", "--ledger", server.uri()});
  EXPECT_EQ(again.status, 2);
  EXPECT_TRUE(says(again.err, "holds a list of CRC-32 ")) << again.err;
}

// The schema a station's role reads and writes but cannot change, and whose constraint
// keeps a value to one claim whoever writes it.
TEST(Ledger, AStationRoleClaimsAndRecordsButChangesNoSchema) {
  NEEDS_SERVER();
  PgServer server;
  TempDir dir;
  make_ledger(server, dir);
  EXPECT_EQ(server.sql("SELECT version FROM velnor.schema_version"), "1\n");
  const Outcome twice = run_velnor(dir, {"ledger", "init", server.uri()});
  EXPECT_EQ(twice.status, 2);
  EXPECT_TRUE(says(twice.err, "is made already")) << twice.err;
  const char* refused[] = {
      "CREATE TABLE velnor.mine (x integer)",
      "DROP TABLE velnor.claims",
      "ALTER TABLE velnor.claims DROP CONSTRAINT claims_pkey",
      "INSERT INTO velnor.lists (crc32, name, lines) VALUES ('0', 'x', 0)",
      "UPDATE velnor.schema_version SET version = 2",
      "DELETE FROM velnor.claims",
  };
  const auto as_alice = [&](const std::string& sql) {
    try {
      server.psql("line", sql, "alice", alice_password);
      return std::string("done");
    } catch (const std::runtime_error& failed) {
      return std::string(failed.what());
    }
  };
  for (const char* sql : refused) {
    SCOPED_TRACE(sql);
    const std::string said = as_alice(sql);
    EXPECT_TRUE(said.find("permission denied") != std::string::npos ||
                said.find("must be owner") != std::string::npos)
        << said;
  }
  const std::string claim =
      "INSERT INTO velnor.claims (field, value, source, station, board, run, chip) VALUES "
      "('07FCH:4:le', '7', 'counter', 's', 'LPT1', 'r', 1)";
  EXPECT_EQ(as_alice(claim), "done");
  EXPECT_NE(as_alice(claim).find("duplicate key value violates unique constraint"),
            std::string::npos);
}

// Each refused before its chip is touched, the log as it was; a password never shown.
TEST(Ledger, BadLedgerRefusedBeforeTheChipTheLogKept) {
  NEEDS_SERVER();
  PgServer server;
  TempDir dir;
  make_ledger(server, dir);
  server.sql("CREATE ROLE bob LOGIN PASSWORD 'bob-Secret-9'");
  server.psql("postgres", "CREATE DATABASE other");
  ASSERT_EQ(run_velnor(dir, {"ledger", "init", server.uri("velnor", "other")}).status, 0);
  server.psql("other", "UPDATE velnor.schema_version SET version = 2");
  dir.write("image.bin", image_text());
  dir.write("unloaded.txt", "1\n2\n");
  const std::string host = server.host();
  const struct {
    const char* name;
    std::string uri;
    std::vector<std::string> more;
    const char* password;  // PGPASSWORD
    int status;
    const char* says;
  } cases[] = {
      {"no server", "postgresql:///line?host=/nonexistent&user=alice", {}, alice_password, 3,
       "--ledger postgresql:///line?host=/nonexistent&user=alice cannot be reached: connection "
       "to server on socket \"/nonexistent/.s.PGSQL.5432\" failed: No such file or directory"},
      {"a wrong password", server.uri("alice"), {}, "not-Alices-42", 3,
       "password authentication failed for user \"alice\"; no chip was touched"},
      {"a password in the URI", "postgresql://alice:" + std::string(alice_password) + "@/line?host=" + host,
       {}, "", 2, "carries a password, which is never given on the command line or in a job"},
      {"a password in a connection string",
       "dbname=line host=" + host + " user=alice password=" + alice_password, {}, "", 2,
       "carries a password"},
      {"no schema", server.uri("alice", "postgres"), {}, alice_password, 2,
       "holds no velnor ledger: make one with velnor ledger init URI"},
      {"another version", server.uri("velnor", "other"), {}, "", 2,
       "is of version 2, this velnor reads version 1: use the velnor of that version"},
      {"a role without rights", server.uri("bob"), {}, "bob-Secret-9", 2,
       "gives the role bob no station's rights (claim, record, read): the ledger's owner gives "
       "them with GRANT velnor_station TO bob"},
      {"a list not loaded", server.uri("alice"),
       {"--serial-list", "unloaded.txt", "--serial-at", "0x7FC"}, alice_password, 2,
       "holds no list of CRC-32 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fill_tray(dir, "tray", 1);
    const std::string chip = dir.read("tray/01");
    // An earlier run's rows, which stay.
    dir.write("log.csv", "");
    RunOptions options;
    options.board = "sim:clock=virtual,tray=tray";
    ASSERT_EQ(run_velnor(dir, {"program", "image.bin", "--repeat", "--count", "1", "--yes",
                               "--port", "1", "--serial", "0x7FC:1", "--log", "log.csv"},
                         options)
                  .status,
              0);
    fill_tray(dir, "tray", 1);
    const std::string log = dir.read("log.csv");
    std::vector<std::string> args{"program", "image.bin", "--repeat", "--count", "1", "--yes",
                                  "--port", "1", "--log", "log.csv", "--ledger", c.uri};
    if (c.more.empty()) args.insert(args.end(), {"--serial", "0x7FC:1000"});
    args.insert(args.end(), c.more.begin(), c.more.end());
    if (std::string(c.password).size() > 0) options.environment = {"PGPASSWORD=" + std::string(c.password)};
    else options.environment.clear();
    const Outcome run = run_velnor(dir, args, options);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_TRUE(says(run.err, c.says)) << run.err;
    for (const char* secret : {alice_password, "not-Alices-42", "bob-Secret-9"})
      EXPECT_TRUE(!says(run.err, secret) && run.out.find(secret) == std::string::npos) << secret;
    EXPECT_EQ(dir.read("tray/01"), chip) << "the chip was touched";
    EXPECT_EQ(dir.read("log.csv"), log);
  }
  // A job never keeps a password either.
  const Outcome job = run_velnor(
      dir, {"job", "new", "line.toml", "image.bin", "--serial", "0x7FC:1", "--ledger",
            "postgresql://alice:" + std::string(alice_password) + "@/line?host=" + host, "--log",
            "log.csv"});
  EXPECT_EQ(job.status, 2) << job.err;
  EXPECT_TRUE(says(job.err, "carries a password")) << job.err;
  EXPECT_FALSE(says(job.err, alice_password));
  EXPECT_FALSE(fs::exists(dir / "line.toml"));
}

// The bus access in the middle of a run's first chip, after its erase pulse: from a
// reference run of the same image on the board alone (the ledger makes no bus access).
std::uint64_t midway() {
  TempDir reference;
  reference.write("image.bin", image_text());
  fill_tray(reference, "tray", 1);
  RunOptions traced;
  traced.board = "sim:clock=virtual,tray=tray";
  traced.trace = "trace.txt";
  const Outcome run = run_velnor(
      reference, {"program", "image.bin", "--repeat", "--count", "1", "--yes", "--port", "1"},
      traced);
  if (run.status != 0) throw std::runtime_error("the reference run failed: " + run.err);
  return access_after(reference.read("trace.txt"), "delay 20", 1, 1000);
}

// A run that waits within its first chip, its board paused, while `action` runs.
Outcome run_paused(const TempDir& dir, const std::vector<std::string>& args, RunOptions options,
                   const std::function<void()>& action) {
  return run_velnor_paused(dir, args, std::move(options), midway(), [&](pid_t) { action(); });
}

struct Line {
  PgServer server;
  TempDir dir;
  Line() {
    make_ledger(server, dir);
    dir.write("image.bin", image_text());
  }
  std::string results(const std::string& station) const {
    return server.sql("SELECT count(*) FROM velnor.results WHERE station = '" + station + "'");
  }
};

// The server stopped once chip 1 is done and before chip 2's number is claimed (the
// generator for chip 2 waits on this side): chip 2 is never touched, and the run says so.
TEST(LedgerFaults, AServerGoneBeforeAClaimStopsTheRunThere) {
  NEEDS_SERVER();
  Line line;
  const TempDir& dir = line.dir;
  fill_tray(dir, "tray", 2);
  const std::string chip = dir.read("tray/02");
  for (const char* fifo : {"asked.fifo", "go.fifo"})
    ASSERT_EQ(::mkfifo((dir / fifo).c_str(), 0600), 0);
  dir.write("gen.sh",
            "#!/bin/sh\nif [ \"$VELNOR_CHIP\" = 2 ]; then echo 2 > asked.fifo; cat go.fifo "
            ">/dev/null; fi\nprintf '%08X\\n' $((999 + VELNOR_CHIP))\n");
  fs::permissions(dir / "gen.sh", fs::perms::owner_all);
  const TempDir streams;
  const pid_t pid = start_velnor(
      dir, run_args(line.server, "s", 2, {"--serial-command", "./gen.sh", "--serial-at", "0x7FC"}),
      station("tray"), streams);
  EXPECT_EQ(read_file(dir / "asked.fifo"), "2\n");
  line.server.stop();
  { std::ofstream(dir / "go.fifo") << "go\n"; }
  const Outcome run = wait_velnor(pid, streams);
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_TRUE(says(run.err, "the ledger cannot be reached (connection to server on socket "))
      << run.err;
  EXPECT_TRUE(says(run.err, "no serial number could be claimed, so chip 2 was not touched and the "
                         "run stops"))
      << run.err;
  EXPECT_EQ(dir.read("tray/02"), chip);
  line.server.start();
  EXPECT_EQ(line.results("s"), "1\n");
  EXPECT_EQ(line.server.sql("SELECT value FROM velnor.claims"), "00:00:03:E8\n");
}

// Numbers a station gives back go to its next chips, each claim in the ledger then
// naming the board and the chip that passed with it: on two boards, the number a board
// whose tray ran out was handed goes to the other board; on one, a failed chip's number
// goes to the next chip. No number is skipped.
TEST(LedgerFaults, NumbersGivenBackGoToTheStationsNextChips) {
  NEEDS_SERVER();
  Line line;
  const TempDir& dir = line.dir;
  const auto passed_and_claimed = [&](const std::string& station) {
    std::set<std::string> passed;
    for (const auto& row : rows_of(dir.read(station + ".jsonl"))) {
      if (row["result"] != "passed") continue;
      passed.insert(row["serial"].dump() + "|" + row["board"].get<std::string>() + "|" +
                    row["chip"].dump());
    }
    const auto claims = lines_of(line.server.sql(
        "SELECT value, board, chip FROM velnor.claims WHERE station = '" + station + "'"));
    EXPECT_EQ(std::set<std::string>(claims.begin(), claims.end()), passed) << station;
    return passed;
  };

  fill_tray(dir, "gang/1", 1);
  fill_tray(dir, "gang/2", 3);
  std::vector<std::string> args = run_args(line.server, "gang", 4, {"--serial", "0x7FC:1000"});
  args.insert(args.end(), {"--port", "2"});
  const Outcome gang = run_velnor(dir, args, station("gang"));
  EXPECT_EQ(gang.status, 0) << gang.err;
  const std::set<std::string> on_two = passed_and_claimed("gang");
  ASSERT_EQ(on_two.size(), 4u);
  EXPECT_TRUE(on_two.begin()->starts_with("1000|")) << *on_two.begin();
  EXPECT_TRUE(on_two.rbegin()->starts_with("1003|")) << *on_two.rbegin();

  fill_tray(dir, "one", 3);
  fs::rename(dir / "one/02", dir / "one/02.busy");
  const Outcome one =
      run_velnor(dir, run_args(line.server, "one", 3, {"--serial", "0x7FC:1000"}), station("one"));
  EXPECT_EQ(one.status, 1) << one.err;
  EXPECT_TRUE(says(one.err, "chip 2: failed")) << one.err;
  EXPECT_EQ(passed_and_claimed("one"), (std::set<std::string>{"1004|LPT1|1", "1005|LPT1|3"}));
}

// The server gone while chip 1 is worked on: the chip is finished and logged, the run
// stops after it; the next run brings its row in, and a sync then finds none missing.
TEST(LedgerFaults, LostMidChipKeepsTheRowForTheNextRunOrASync) {
  NEEDS_SERVER();
  Line line;
  const TempDir& dir = line.dir;
  fill_tray(dir, "tray", 2);
  const std::string chip = dir.read("tray/02");
  const Outcome run = run_paused(dir, run_args(line.server, "s", 2, {"--serial", "0x7FC:1000"}),
                                 station("tray"), [&] { line.server.stop(); });
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_TRUE(says(run.err, "chip 1: passed")) << run.err;
  EXPECT_TRUE(says(run.err, "the ledger was lost (")) << run.err;
  EXPECT_TRUE(says(run.err, "chip 1's row is kept in s.jsonl alone, and the run stops after it; "
                         "the next run, or velnor ledger sync s.jsonl --ledger URI, brings it in"))
      << run.err;
  EXPECT_EQ(dir.read("tray/02"), chip);
  ASSERT_EQ(rows_of(dir.read("s.jsonl")).size(), 1u);
  line.server.start();
  EXPECT_EQ(line.results("s"), "0\n");

  fill_tray(dir, "tray", 1);
  const Outcome next = run_velnor(dir, run_args(line.server, "s", 1, {"--serial", "0x7FC:1000"}),
                                  station("tray"));
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_TRUE(says(next.err, "The ledger lacked 1 row of s.jsonl: brought in."))
      << next.err;
  EXPECT_TRUE(says(next.err, "serial 1001")) << next.err;
  EXPECT_EQ(line.results("s"), "2\n");
  RunOptions options;
  options.environment = {"PGPASSWORD=" + std::string(alice_password)};
  const Outcome sync = run_velnor(
      dir, {"ledger", "sync", "s.jsonl", "--ledger", line.server.uri("alice"), "--station", "s"},
      options);
  EXPECT_EQ(sync.status, 0) << sync.err;
  EXPECT_EQ(sync.err, "s.jsonl: 0 rows brought into the ledger for station s.\n");
  // The row brought in is under the run that wrote it, with the other row of that run.
  EXPECT_EQ(line.server.sql("SELECT count(DISTINCT run) FROM velnor.results"), "2\n");
}

// A server restarted, or the station's backend ended, while a chip is worked on: the
// station connects again and the run goes on, every row in the ledger.
TEST(LedgerFaults, ARestartOrAKilledBackendIsReconnected) {
  NEEDS_SERVER();
  const struct {
    const char* name;
    std::function<void(PgServer&)> fault;
  } cases[] = {
      {"restarted", [](PgServer& server) { server.stop(); server.start(); }},
      {"backend terminated",
       [](PgServer& server) {
         EXPECT_EQ(server.sql("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                              "WHERE usename = 'alice'"),
                   "1\n");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Line line;
    fill_tray(line.dir, "tray", 3);
    const Outcome run = run_paused(line.dir, run_args(line.server, "s", 3, {"--serial", "0x7FC:1000"}),
                                   station("tray"), [&] { c.fault(line.server); });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(says(run.err, "3 chips, 3 passed")) << run.err;
    EXPECT_EQ(line.results("s"), "3\n");
    EXPECT_EQ(line.server.sql("SELECT string_agg(value, ' ' ORDER BY value) FROM velnor.claims"),
              "1000 1001 1002\n");
  }
}

// A station killed in the middle of a chip: its number stays claimed, and the run after
// it goes on from the next; no passed chip shares a number.
TEST(LedgerFaults, AStationKilledMidChipNeverGivesItsNumber) {
  NEEDS_SERVER();
  Line line;
  const TempDir& dir = line.dir;
  fill_tray(dir, "tray", 2);
  const Outcome killed = run_velnor_interrupted(
      dir, run_args(line.server, "s", 2, {"--serial", "0x7FC:1000"}), station("tray"), midway(),
      SIGKILL);
  EXPECT_EQ(killed.status, -1) << killed.err;
  fill_tray(dir, "tray", 2);
  const Outcome run = run_velnor(dir, run_args(line.server, "s", 2, {"--serial", "0x7FC:1000"}),
                                 station("tray"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(line.server.sql("SELECT string_agg(value || ':' || chip, ' ' ORDER BY value) FROM "
                            "velnor.claims"),
            "1000:1 1001:1 1002:2\n");
  EXPECT_EQ(line.server.sql("SELECT string_agg(cells[8], ' ' ORDER BY id) FROM velnor.results "
                            "WHERE result = 'passed'"),
            "1001 1002\n");
  std::set<std::string> passed;
  for (const auto& row : rows_of(dir.read("s.jsonl"))) {
    if (row["result"] == "passed") {
      EXPECT_TRUE(passed.insert(row["serial"].dump()).second);
    }
  }
  EXPECT_EQ(passed.size(), 2u);
}

// Two stations started on one board's tray: the second finds the board in use and
// stops before it claims a number.
TEST(LedgerFaults, TwoStationsOnOneTrayTheSecondIsRefused) {
  NEEDS_SERVER();
  Line line;
  const TempDir& dir = line.dir;
  fill_tray(dir, "tray", 2);
  Outcome second;
  const Outcome first = run_paused(
      dir, run_args(line.server, "first", 2, {"--serial", "0x7FC:1000"}), station("tray"),
      [&] {
        second = run_velnor(dir, run_args(line.server, "second", 2, {"--serial", "0x7FC:1000"}),
                            station("tray"));
      });
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(second.status, 3) << second.err;
  EXPECT_TRUE(says(second.err, "the simulated board is in use by another program"))
      << second.err;
  EXPECT_EQ(line.server.sql("SELECT string_agg(station || ' ' || value, ', ' ORDER BY value) "
                            "FROM velnor.claims"),
            "first 1000, first 1001\n");
}

}  // namespace
}  // namespace velnor::commands::testing
