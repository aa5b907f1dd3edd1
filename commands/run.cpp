#include "commands/run.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "commands/chip/command_steps.h"
#include "commands/chip/commands.h"
#include "commands/chip/result.h"
#include "commands/cli/command_line.h"
#include "commands/production/job.h"
#include "commands/production/ledger_command.h"
#include "commands/production/report.h"
#include "commands/production/production_run.h"

namespace velnor::commands {

namespace {

// A script that asked for JSON gets its one object even when the command line that asked
// is refused: whether or not --json itself could be parsed, it was meant.
void refused_json(const std::vector<std::string>& args, const UsageError& refused, CommandIo& console) {
  Result result;
  result.outcome = Outcome::refused;
  result.message = refused.what();
  if (const Command* named = args.empty() ? nullptr : command_named(args.front()))
    result.command = std::string(named->name);
  nlohmann::ordered_json json = result_json(result);
  if (result.command.empty()) json["command"] = nullptr;
  write_json_line(console, json);
}

}  // namespace

std::string commands_help() { return commands_usage(); }

int run_command(const std::vector<std::string>& args, CommandIo& console, const Environment& env) {
  if (!args.empty() && args.front() == "job") return run_job_command(args, console);
  if (!args.empty() && args.front() == "ledger") return run_ledger_command(args, console);
  if (!args.empty() && args.front() == "report") return run_report_command(args, console);
  Request request;
  try {
    request = parse_command_line(args);
    if (!request.job.empty() && !request.help) request = job_request(request);
  } catch (const UsageError& refused) {
    console.err(std::string(refused.what()) + "\n");
    if (std::find(args.begin(), args.end(), "--json") != args.end()) refused_json(args, refused, console);
    return 2;
  } catch (const Refused& refused) {
    console.err("velnor program: --job " + std::string(refused.what()) + "\n");
    return 2;
  }
  if (request.help) {
    try {
      console.out(request.help_all ? commands_usage() : command_usage(*request.command));
    } catch (const FileError&) {
      return 2;
    }
    return 0;
  }
  if (request.repeat) return run_production(request, console, env);
  return request.command->steps->run(request, console, env);
}

}  // namespace velnor::commands
