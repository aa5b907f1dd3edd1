#pragma once
// velnor ledger: the line's PostgreSQL ledger made (init), a serial list loaded into it
// once (add-list), and a station's log brought into it (sync): the rows a run could not
// record while the ledger was out of reach.
#include <string>
#include <vector>

#include "commands/chip/command_io.h"
#include "commands/production/pg_ledger.h"

namespace velnor::commands {

// `args` start at "ledger". Returns the exit status: 0 done, 2 refused, 3 the ledger out
// of reach.
int run_ledger_command(const std::vector<std::string>& args, CommandIo& console);

// The station's name: `given`, or the host's name.
std::string station_name(const std::string& given);

// The rows of the log `path` that the ledger does not hold yet, recorded under
// `station`, each row in the run it was written by; how many were brought in. Throws
// Refused for a log that cannot be read, LedgerLost.
long sync_log(PgLedger& ledger, const std::string& station, const std::string& path);

}  // namespace velnor::commands
