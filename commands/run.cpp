#include "commands/run.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "commands/chip/command_steps.h"
#include "commands/chip/commands.h"
#include "commands/chip/progress.h"
#include "commands/chip/result.h"
#include "commands/cli/command_line.h"
#include "commands/cli/completion.h"
#include "commands/production/job.h"
#include "commands/production/production_run.h"
#include "platform/text_layout.h"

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

// `velnor completion bash|zsh`, which the package's build runs for the scripts it
// installs; no command of the help's, since an operator never types it.
int print_completion(const std::vector<std::string>& args, CommandIo& console) {
  const std::optional<std::string> script =
      args.size() == 2 ? completion_script(command_table(), args[1]) : std::nullopt;
  if (!script) {
    console.err("velnor completion: give bash or zsh.\n");
    return 2;
  }
  try {
    console.out(*script);
  } catch (const FileError&) {
    return 2;
  }
  return 0;
}

}  // namespace

std::string commands_help() { return commands_usage(); }

int run_command(const std::vector<std::string>& args, CommandIo& console, const Environment& env) {
  if (!args.empty() && args.front() == "job") return run_job_command(args, console);
  // The job command is the production room's, beside the table's: its help as theirs.
  if (args.size() == 2 && args[0] == "help" && args[1] == "job")
    return run_job_command({"job", "--help"}, console);
  if (!args.empty() && args.front() == "completion") return print_completion(args, console);
  Request request;
  try {
    request = parse_command_line(args);
    if (!request.job.empty() && !request.help) request = job_request(request);
  } catch (const UsageError& refused) {
    Reporter(console, false).fault(refused.what());
    if (std::find(args.begin(), args.end(), "--json") != args.end()) refused_json(args, refused, console);
    return 2;
  } catch (const Refused& refused) {
    Reporter(console, false).fault("velnor program: --job " + std::string(refused.what()));
    return 2;
  }
  if (request.help) {
    try {
      const std::string help = request.help_all ? commands_usage() : command_usage(*request.command);
      console.out(platform::lay_out(help, platform::line_room(console.out_columns())));
    } catch (const FileError&) {
      return 2;
    }
    return 0;
  }
  if (request.repeat) return run_production(request, console, env);
  return request.command->steps->run(request, console, env);
}

}  // namespace velnor::commands
