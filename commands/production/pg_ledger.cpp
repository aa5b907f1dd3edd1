#include "commands/production/pg_ledger.h"

#include <libpq-fe.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "commands/production/results_log.h"

namespace velnor::commands {

namespace {

// The tables, in a schema of their own. A claim's (field, value) is its primary key: two
// chips of one field never hold one value, whichever station asks or however.
constexpr std::string_view schema_sql = R"(
CREATE SCHEMA velnor;
CREATE TABLE velnor.schema_version (version integer NOT NULL);
CREATE TABLE velnor.counters (
  field text PRIMARY KEY,
  next numeric(20, 0) NOT NULL);
CREATE TABLE velnor.lists (
  crc32 text PRIMARY KEY,
  name text NOT NULL,
  lines integer NOT NULL,
  loaded timestamptz NOT NULL DEFAULT now());
CREATE TABLE velnor.list_values (
  list text NOT NULL REFERENCES velnor.lists,
  line integer NOT NULL,
  value text NOT NULL,
  taken boolean NOT NULL DEFAULT false,
  PRIMARY KEY (list, line));
CREATE INDEX list_values_free ON velnor.list_values (list, line) WHERE NOT taken;
CREATE TABLE velnor.claims (
  field text NOT NULL,
  value text NOT NULL,
  source text NOT NULL,
  station text NOT NULL,
  board text NOT NULL,
  run text NOT NULL,
  job text,
  chip integer NOT NULL,
  time timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (field, value));
CREATE TABLE velnor.results (
  id bigserial PRIMARY KEY,
  station text NOT NULL,
  run text NOT NULL,
  key text NOT NULL,
  board text,
  job text,
  result text,
  time text,
  cells text[] NOT NULL,
  UNIQUE (station, key));
)";

// What a station may do: read everything, claim and record; no DDL, no lists.
constexpr std::string_view grants_sql = R"(
GRANT USAGE ON SCHEMA velnor TO velnor_station;
GRANT SELECT ON ALL TABLES IN SCHEMA velnor TO velnor_station;
GRANT INSERT, UPDATE ON velnor.counters TO velnor_station;
GRANT UPDATE (taken) ON velnor.list_values TO velnor_station;
GRANT INSERT ON velnor.claims TO velnor_station;
GRANT UPDATE (board, chip, run) ON velnor.claims TO velnor_station;
GRANT INSERT ON velnor.results TO velnor_station;
GRANT USAGE ON SEQUENCE velnor.results_id_seq TO velnor_station;
)";

constexpr std::string_view role_sql = R"(
DO $$ BEGIN
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'velnor_station') THEN
    CREATE ROLE velnor_station NOLOGIN;
  END IF;
END $$;
)";

// The rights a station needs, each as the privilege function asks it.
constexpr std::pair<std::string_view, std::string_view> station_rights[] = {
    {"velnor.counters", "UPDATE"},   {"velnor.counters", "INSERT"},
    {"velnor.list_values", "SELECT"}, {"velnor.claims", "INSERT"},
    {"velnor.results", "INSERT"},    {"velnor.results", "SELECT"},
};

// libpq's message on one line: its line ends and indents as single spaces.
std::string trimmed_message(const char* text) {
  std::string message;
  for (const char* c = text == nullptr ? "" : text; *c != '\0'; ++c) {
    const bool blank = *c == '\n' || *c == '\t' || *c == ' ';
    if (!blank) message += *c;
    else if (!message.empty() && message.back() != ' ') message += ' ';
  }
  while (!message.empty() && message.back() == ' ') message.pop_back();
  return message;
}

// libpq's words for a string it cannot read may quote the string's pieces, which could
// be a password: those are left out.
std::string unquoted(std::string message) {
  for (std::size_t open = message.find('"'); open != std::string::npos;
       open = message.find('"', open + 1)) {
    const std::size_t close = message.find('"', open + 1);
    if (close == std::string::npos) break;
    message.replace(open, close - open + 1, "\"...\"");
    open += 4;
  }
  return message;
}

}  // namespace

// A URI or connection string that carries a password is refused before anything is sent.
void check_ledger_uri(const std::string& uri) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(uri.c_str(), &error);
  if (options == nullptr) {
    const std::string why = unquoted(trimmed_message(error));
    PQfreemem(error);
    throw LedgerRefused("--ledger: not a libpq connection string or URI (" + why + ")");
  }
  bool password = false;
  for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option)
    if (std::string_view(option->keyword) == "password" && option->val != nullptr &&
        option->val[0] != '\0')
      password = true;
  PQconninfoFree(options);
  if (password)
    throw LedgerRefused("--ledger: the connection string carries a password, which is "
                        "never given on the command line or in a job: put it in ~/.pgpass "
                        "(or the file PGPASSFILE names), or in PGPASSWORD");
}

namespace {

struct ResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Rows = std::unique_ptr<PGresult, ResultDeleter>;

using Params = std::vector<std::optional<std::string>>;

}  // namespace

// One libpq connection, made again once when it breaks.
class PgLedger::Connection {
 public:
  explicit Connection(const std::string& uri) {
    check_ledger_uri(uri);
    conn_ = PQconnectdb(uri.c_str());
    if (conn_ == nullptr) throw LedgerLost("libpq has no memory for a connection");
    if (PQstatus(conn_) != CONNECTION_OK) {
      const std::string why = trimmed_message(PQerrorMessage(conn_));
      PQfinish(conn_);
      conn_ = nullptr;
      throw LedgerLost(why);
    }
    quiet();
  }
  ~Connection() {
    if (conn_ != nullptr) PQfinish(conn_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool tls() const { return PQsslInUse(conn_) == 1; }
  std::string user() const { return PQuser(conn_); }

  // `sql` with `params` as text, in a transaction of its own. A broken connection is made
  // again and the statement sent again once: a statement of the ledger's either
  // changes nothing when given twice or takes something new, never something twice.
  // Throws LedgerLost when the ledger is out of reach, LedgerRefused for what it refuses.
  Rows exec(std::string_view sql, const Params& params = {}) {
    for (int attempt = 0;; ++attempt) {
      Rows result = send(sql, params);
      const ExecStatusType status = PQresultStatus(result.get());
      if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
      if (PQstatus(conn_) == CONNECTION_OK) refuse(result.get());
      if (attempt > 0 || !reset()) throw LedgerLost(trimmed_message(PQerrorMessage(conn_)));
    }
  }

  // `sql` as exec() gives it, in a transaction whose commit does not wait for the
  // server's disk: for what is safe without it (its callers say why). One round trip:
  // the setting and the statement go in one pipeline, in the one transaction its sync
  // commits, or rolls back when the statement is refused.
  Rows exec_unflushed(std::string_view sql, const Params& params) {
    for (int attempt = 0;; ++attempt) {
      std::optional<std::string> refused;
      if (Rows result = pipelined(sql, params, refused)) return result;
      if (refused) throw LedgerRefused("the ledger refused: " + *refused);
      if (attempt > 0 || !reset()) throw LedgerLost(trimmed_message(PQerrorMessage(conn_)));
    }
  }

  // The rows of `sql` one at a time, without holding them all in memory.
  void each(std::string_view sql, const std::function<void(const PGresult*)>& row) {
    if (PQsendQueryParams(conn_, std::string(sql).c_str(), 0, nullptr, nullptr, nullptr, nullptr,
                          0) != 1 ||
        PQsetSingleRowMode(conn_) != 1)
      throw LedgerLost(trimmed_message(PQerrorMessage(conn_)));
    std::optional<std::string> failed;
    while (PGresult* got = PQgetResult(conn_)) {
      const Rows result(got);
      const ExecStatusType status = PQresultStatus(got);
      if (status == PGRES_SINGLE_TUPLE) {
        if (!failed) row(got);
      } else if (status != PGRES_TUPLES_OK && !failed) {
        failed = trimmed_message(PQresultErrorMessage(got));
      }
    }
    if (failed) {
      if (PQstatus(conn_) != CONNECTION_OK) throw LedgerLost(*failed);
      throw LedgerRefused("the ledger refused: " + *failed);
    }
  }

 private:
  Rows send(std::string_view sql, const Params& params) {
    // Only the schema's statements, which take no parameters, come several at once.
    if (params.empty()) return Rows(PQexec(conn_, std::string(sql).c_str()));
    const std::vector<const char*> values = texts(params);
    return Rows(PQexecParams(conn_, std::string(sql).c_str(), static_cast<int>(values.size()),
                               nullptr, values.data(), nullptr, nullptr, 0));
  }

  // The rows of exec_unflushed()'s statement; null when it was refused (`refused`, what
  // the server said) or the connection broke. Every result is read, and the connection
  // left out of pipeline mode.
  Rows pipelined(std::string_view sql, const Params& params, std::optional<std::string>& refused) {
    const std::vector<const char*> values = texts(params);
    const bool sent =
        PQenterPipelineMode(conn_) == 1 &&
        PQsendQueryParams(conn_, "SELECT set_config('synchronous_commit', 'off', true)", 0,
                          nullptr, nullptr, nullptr, nullptr, 0) == 1 &&
        PQsendQueryParams(conn_, std::string(sql).c_str(), static_cast<int>(values.size()),
                          nullptr, values.data(), nullptr, nullptr, 0) == 1 &&
        PQpipelineSync(conn_) == 1;
    Rows rows;
    // The results of the setting, then the statement's, each ended by a null; then the sync.
    for (int ended = 0; sent && ended <= 2 && PQstatus(conn_) == CONNECTION_OK;) {
      PGresult* got = PQgetResult(conn_);
      if (got == nullptr) {
        ++ended;
        continue;
      }
      Rows result(got);
      const ExecStatusType status = PQresultStatus(got);
      if (status == PGRES_PIPELINE_SYNC) break;
      if (status == PGRES_FATAL_ERROR && !refused)
        refused = trimmed_message(PQresultErrorMessage(got));
      if (ended == 1 && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK))
        rows = std::move(result);
    }
    PQexitPipelineMode(conn_);
    if (PQstatus(conn_) != CONNECTION_OK) {
      refused.reset();
      return nullptr;
    }
    if (!sent && !refused) refused = trimmed_message(PQerrorMessage(conn_));
    return refused ? nullptr : std::move(rows);
  }

  static std::vector<const char*> texts(const Params& params) {
    std::vector<const char*> values;
    for (const auto& param : params) values.push_back(param ? param->c_str() : nullptr);
    return values;
  }

  [[noreturn]] static void refuse(const PGresult* result) {
    throw LedgerRefused("the ledger refused: " + trimmed_message(PQresultErrorMessage(result)));
  }

  bool reset() {
    PQreset(conn_);
    if (PQstatus(conn_) != CONNECTION_OK) return false;
    if (PQpipelineStatus(conn_) != PQ_PIPELINE_OFF) PQexitPipelineMode(conn_);
    quiet();
    return true;
  }

  // The server's notices are not the station's to print.
  void quiet() {
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
  }

  PGconn* conn_ = nullptr;
};

namespace {

std::string value_of(const PGresult* result, int row, int column) {
  if (PQgetisnull(result, row, column)) return {};
  return PQgetvalue(result, row, column);
}

Params tag_params(const LedgerTag& tag) {
  return {tag.station, tag.board, tag.run,
          tag.job.empty() ? std::nullopt : std::optional<std::string>(tag.job),
          std::to_string(tag.chip)};
}

// `value` of `field` claimed for the chip `tag` names, by `source`; false when a claim
// of the field holds it already (the key over field and value refuses it).
bool insert_claim(PgLedger::Connection& connection, const std::string& field,
                  const std::string& value, const std::string& source, const LedgerTag& tag) {
  Params params{field, value, source};
  const Params tagged = tag_params(tag);
  params.insert(params.end(), tagged.begin(), tagged.end());
  Rows taken = connection.exec(
      "INSERT INTO velnor.claims (field, value, source, station, board, run, job, chip) "
      "VALUES ($1, $2, $3, $4, $5, $6, $7, $8::integer) ON CONFLICT (field, value) DO NOTHING "
      "RETURNING value",
      params);
  return PQntuples(taken.get()) == 1;
}

// The row's cells joined as its key is made of: a row given twice (by the run that wrote
// it and by a sync of its log) is known again.
std::string key_text(const std::vector<std::string>& cells) {
  std::string text;
  for (const std::string& cell : cells) {
    text += cell;
    text += '\x1f';
  }
  return text;
}

std::string cell(const std::vector<std::string>& cells, std::string_view column) {
  const std::size_t i = column_index(column);
  return i < cells.size() ? cells[i] : std::string();
}

}  // namespace

bool names_ledger(const std::string& text) {
  return text.starts_with("postgresql://") || text.starts_with("postgres://") ||
         (text.find('=') != std::string::npos && text.find('/') == std::string::npos);
}

PgLedger::PgLedger(const std::string& uri, Use use)
    : connection_(std::make_unique<Connection>(uri)), uri_(uri) {
  Rows schema = connection_->exec("SELECT 1 FROM pg_namespace WHERE nspname = 'velnor'");
  if (PQntuples(schema.get()) == 0)
    throw LedgerRefused("the ledger " + uri + " holds no velnor ledger: make one with velnor "
                        "ledger init URI");
  std::string rights = "SELECT has_schema_privilege('velnor', 'USAGE') AND "
                       "has_table_privilege('velnor.results', 'SELECT')";
  if (use == Use::station) {
    for (const auto& [table, right] : station_rights)
      rights += " AND has_table_privilege('" + std::string(table) + "', '" + std::string(right) + "')";
  }
  Rows granted = connection_->exec(rights);
  if (value_of(granted.get(), 0, 0) != "t" && use == Use::reading)
    throw LedgerRefused("the ledger " + uri + " gives the role " + connection_->user() +
                        " no right to read it: the ledger's owner gives it with GRANT " +
                        std::string(station_role) + " TO " + connection_->user() +
                        ", or GRANT USAGE ON SCHEMA velnor and SELECT ON ALL TABLES IN SCHEMA "
                        "velnor");
  if (value_of(granted.get(), 0, 0) != "t")
    throw LedgerRefused("the ledger " + uri + " gives the role " + connection_->user() +
                        " no station's rights (claim, "
                        "record, read): the ledger's owner gives them with GRANT " +
                        std::string(station_role) + " TO " + connection_->user());
  Rows version = connection_->exec("SELECT max(version) FROM velnor.schema_version");
  const std::string found = value_of(version.get(), 0, 0);
  if (found != std::to_string(ledger_version))
    throw LedgerRefused("the ledger " + uri + " is of version " + (found.empty() ? "unknown" : found) +
                        ", this velnor reads version " + std::to_string(ledger_version) +
                        ": use the velnor of that version, or make a new ledger with velnor "
                        "ledger init URI in another database");
}

PgLedger::~PgLedger() = default;

std::string PgLedger::description() const {
  return uri_ + (connection_->tls() ? " (TLS)" : " (no TLS)");
}

std::uint64_t PgLedger::claim_counter(const std::string& field, std::uint64_t from,
                                      std::uint64_t step, const LedgerTag& tag) {
  if (counters_.insert(field).second) {
    connection_->exec(
        "INSERT INTO velnor.counters (field, next) VALUES ($1, $2) ON CONFLICT (field) DO NOTHING",
        {field, std::to_string(from)});
  }
  // A value another source of the field took is passed over.
  for (;;) {
    const std::string value = step_counter(field, from, step);
    if (insert_claim(*connection_, field, value, "counter", tag)) return std::stoull(value);
    from = std::stoull(value) + step;
  }
}

// The counter's row is locked from its step to its commit, which every station's claim
// of the field waits for: that commit does not wait for the disk. The claim that
// follows does, and so takes the step to the disk with it (the log is written in order);
// a step the server lost in a crash could only give a number again whose claim was never
// committed, and the claims' key refuses any number taken.
std::string PgLedger::step_counter(const std::string& field, std::uint64_t from,
                                   std::uint64_t step) {
  Rows stepped = connection_->exec_unflushed(
      "UPDATE velnor.counters SET next = GREATEST(next, $2::numeric) + $3::numeric "
      "WHERE field = $1 RETURNING (next - $3::numeric)::text",
      {field, std::to_string(from), std::to_string(step)});
  if (PQntuples(stepped.get()) == 0)
    throw LedgerRefused("the ledger's counter of " + field + " is gone");
  return value_of(stepped.get(), 0, 0);
}

std::optional<ClaimedLine> PgLedger::claim_line(const std::string& list, const std::string& field,
                                                const LedgerTag& tag) {
  // The search starts after the last line this station took: the lines before it are
  // taken, or held by others who are taking them, and the index still lists the taken
  // ones until the server vacuums it. Only when nothing is left after it are the lines
  // before it looked at again, for one whose claim was never committed.
  long& after = list_after_[list];
  for (;;) {
    Params params{list, field, std::to_string(after)};
    const Params tagged = tag_params(tag);
    params.insert(params.end(), tagged.begin(), tagged.end());
    Rows result = connection_->exec(
        "WITH n AS (SELECT line FROM velnor.list_values WHERE list = $1 AND NOT taken "
        "AND line > $3::integer ORDER BY line LIMIT 1 FOR UPDATE SKIP LOCKED), "
        "t AS (UPDATE velnor.list_values v SET taken = true FROM n "
        "WHERE v.list = $1 AND v.line = n.line RETURNING v.line, v.value), "
        "c AS (INSERT INTO velnor.claims (field, value, source, station, board, run, job, chip) "
        "SELECT $2, t.value, 'list ' || $1, $4, $5, $6, $7, $8::integer FROM t "
        "ON CONFLICT (field, value) DO NOTHING RETURNING value) "
        "SELECT t.line, t.value, (SELECT count(*) FROM c) FROM t",
        params);
    if (PQntuples(result.get()) == 0) {
      if (after == 0) return std::nullopt;
      after = 0;
      continue;
    }
    after = std::stol(value_of(result.get(), 0, 0));
    if (value_of(result.get(), 0, 2) == "1") return ClaimedLine{after, value_of(result.get(), 0, 1)};
  }
}

std::optional<std::string> PgLedger::claim_value(const std::string& field, const std::string& value,
                                                 const std::string& source,
                                                 const LedgerTag& tag) {
  if (insert_claim(*connection_, field, value, source, tag)) return std::nullopt;
  Rows holder = connection_->exec(
      "SELECT station, run, chip::text FROM velnor.claims WHERE field = $1 AND value = $2",
      {field, value});
  if (PQntuples(holder.get()) == 0) return std::string("another station");
  const std::string station = value_of(holder.get(), 0, 0);
  const std::string run = value_of(holder.get(), 0, 1);
  const std::string chip = value_of(holder.get(), 0, 2);
  // A claim sent again after its connection broke may have been taken the first time;
  // a value this run gave back (its chip failed, or was not there) goes to another chip.
  if (station == tag.station && run == tag.run) {
    if (chip != std::to_string(tag.chip)) reclaim(field, value, tag);
    return std::nullopt;
  }
  return "station " + station + " (run " + run + ", chip " + chip + ")";
}

void PgLedger::reclaim(const std::string& field, const std::string& value, const LedgerTag& tag) {
  connection_->exec(
      "UPDATE velnor.claims SET board = $3, chip = $4::integer WHERE field = $1 AND value = $2 "
      "AND station = $5 AND run = $6",
      {field, value, tag.board, std::to_string(tag.chip), tag.station, tag.run});
}

std::optional<long> PgLedger::list_lines(const std::string& list) {
  Rows result = connection_->exec("SELECT lines FROM velnor.lists WHERE crc32 = $1", {list});
  if (PQntuples(result.get()) == 0) return std::nullopt;
  return std::stol(value_of(result.get(), 0, 0));
}

long PgLedger::record(const std::string& station, const std::vector<LedgerRow>& rows,
                      Flush flush) {
  if (rows.empty()) return 0;
  nlohmann::json batch = nlohmann::json::array();
  for (const LedgerRow& row : rows) {
    batch.push_back({{"run", row.run},
                     {"k", key_text(row.cells)},
                     {"board", cell(row.cells, "board")},
                     {"job", cell(row.cells, "job")},
                     {"result", cell(row.cells, "result")},
                     {"time", cell(row.cells, "time")},
                     {"cells", row.cells}});
  }
  const std::string_view insert =
      "INSERT INTO velnor.results (station, run, key, board, job, result, time, cells) "
      "SELECT $1, r.run, md5(r.k), NULLIF(r.board, ''), NULLIF(r.job, ''), r.result, r.time, "
      "ARRAY(SELECT jsonb_array_elements_text(r.cells)) "
      "FROM jsonb_to_recordset($2::jsonb) AS r(run text, k text, board text, job text, "
      "result text, time text, cells jsonb) "
      "ON CONFLICT (station, key) DO NOTHING";
  const Params params{station, batch.dump()};
  Rows result = flush == Flush::wait ? connection_->exec(insert, params)
                                     : connection_->exec_unflushed(insert, params);
  return std::stol(PQcmdTuples(result.get()));
}

void PgLedger::each_row(const std::function<void(const std::string&, const std::string&,
                                                 std::vector<std::string>&)>& row) {
  std::string sql = "SELECT station, run";
  for (std::size_t i = 0; i < log_columns.size(); ++i) sql += ", cells[" + std::to_string(i + 1) + "]";
  sql += " FROM velnor.results ORDER BY id";
  std::vector<std::string> cells(log_columns.size());
  connection_->each(sql, [&](const PGresult* got) {
    for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = value_of(got, 0, static_cast<int>(i + 2));
    row(value_of(got, 0, 0), value_of(got, 0, 1), cells);
  });
}

std::optional<std::string> PgLedger::run_of(const std::string& station,
                                            const std::vector<std::vector<std::string>>& rows) {
  nlohmann::json keys = nlohmann::json::array();
  for (const auto& cells : rows) keys.push_back(key_text(cells));
  Rows result = connection_->exec(
      "SELECT run FROM velnor.results WHERE station = $1 AND key IN "
      "(SELECT md5(k) FROM jsonb_array_elements_text($2::jsonb) AS k) ORDER BY id LIMIT 1",
      {station, keys.dump()});
  if (PQntuples(result.get()) == 0) return std::nullopt;
  return value_of(result.get(), 0, 0);
}

void init_ledger(const std::string& uri) {
  PgLedger::Connection connection(uri);
  Rows there = connection.exec("SELECT 1 FROM pg_namespace WHERE nspname = 'velnor'");
  if (PQntuples(there.get()) > 0)
    throw LedgerRefused("the ledger " + uri + " is made already; a new one goes in another "
                        "database");
  std::string sql = "BEGIN;";
  sql += role_sql;
  sql += schema_sql;
  sql += "INSERT INTO velnor.schema_version VALUES (" + std::to_string(ledger_version) + ");";
  sql += grants_sql;
  sql += "COMMIT;";
  try {
    connection.exec(sql);
  } catch (const LedgerRefused&) {
    connection.exec("ROLLBACK");
    throw;
  }
}

void add_list(const std::string& uri, const std::string& crc32, const std::string& name,
              const std::vector<ListLine>& lines) {
  PgLedger ledger(uri);
  PgLedger::Connection connection(uri);
  nlohmann::json values = nlohmann::json::array();
  for (const ListLine& line : lines) values.push_back({{"line", line.line}, {"value", line.value}});
  Rows result = connection.exec(
      "WITH l AS (INSERT INTO velnor.lists (crc32, name, lines) VALUES ($1, $2, $3::integer) "
      "ON CONFLICT (crc32) DO NOTHING RETURNING crc32) "
      "INSERT INTO velnor.list_values (list, line, value) "
      "SELECT l.crc32, v.line, v.value FROM l, jsonb_to_recordset($4::jsonb) AS v(line integer, "
      "value text) RETURNING line",
      {crc32, name, std::to_string(lines.size()), values.dump()});
  if (PQntuples(result.get()) == 0) {
    Rows loaded = connection.exec("SELECT name, loaded::text FROM velnor.lists WHERE crc32 = $1",
                                    {crc32});
    throw LedgerRefused("the ledger holds a list of CRC-32 " + crc32 + " already (" +
                        value_of(loaded.get(), 0, 0) + ", " + value_of(loaded.get(), 0, 1) +
                        "): a list is loaded once, and its lines are claimed from there");
  }
}

}  // namespace velnor::commands
