#include "commands/run.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "commands/chip/command_steps.h"
#include "commands/chip/commands.h"
#include "commands/chip/progress.h"
#include "commands/chip/events.h"
#include "commands/chip/result.h"
#include "commands/cli/command_line.h"
#include "commands/cli/completion.h"
#include "commands/production/job.h"
#include "commands/production/ledger_command.h"
#include "commands/production/report.h"
#include "commands/production/production_run.h"
#include "platform/text_layout.h"
#include "platform/escaped_name.h"

namespace velnor::commands {

namespace {

// A script that asked for JSON gets its one object even when the command line that asked
// is refused: whether or not --json itself could be parsed, it was meant.
void refused_json(const std::vector<std::string>& args, const std::string& message, CommandIo& console) {
  if (std::find(args.begin(), args.end(), "--json") == args.end()) return;
  Result result;
  result.outcome = Outcome::refused;
  result.message = message;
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

// Whether the command's own output is on standard output, where --events - would mix.
bool writes_standard_output(const Request& request) {
  const CommandSteps& steps = *request.command->steps;
  return steps.shows_view || (steps.writes_image && request.file == "-") || !needs_board(request);
}

int run_one(const Request& request, CommandIo& console, const Environment& env) {
  if (request.repeat) return run_production(request, console, env);
  const int status = request.command->steps->run(request, console, env);
  // A command without a board has no result of its own on the stream: its end says it.
  if (env.events != nullptr && !needs_board(request)) {
    env.events->emit("run_end",
                     {{"board", nullptr}, {"exit_status", status}, {"dropped", env.events->dropped()}});
  }
  return status;
}

}  // namespace

std::string commands_help() { return commands_usage(); }

int run_command(const std::vector<std::string>& args, CommandIo& console, const Environment& env) {
  if (!args.empty() && args.front() == "job") return run_job_command(args, console);
  // The job command is the production room's, beside the table's: its help as theirs.
  if (args.size() == 2 && args[0] == "help" && args[1] == "job")
    return run_job_command({"job", "--help"}, console);
  if (!args.empty() && args.front() == "completion") return print_completion(args, console);
  if (!args.empty() && args.front() == "ledger") return run_ledger_command(args, console);
  if (!args.empty() && args.front() == "report") return run_report_command(args, console);
  Request request;
  try {
    request = parse_command_line(args);
    if (!request.job.empty() && !request.help) request = job_request(request);
  } catch (const UsageError& refused) {
    Reporter(console, false).fault(refused.what());
    refused_json(args, refused.what(), console);
    return 2;
  } catch (const Refused& refused) {
    const std::string message = "velnor program: --job " + std::string(refused.what());
    Reporter(console, false).fault(message);
    refused_json(args, message, console);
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
  const std::string name(request.command->name);
  std::optional<EventStream> events;
  try {
    if (request.events == "-" && writes_standard_output(request))
      throw FileError("velnor " + name + " writes on standard output itself");
    open_events(events, request);
  } catch (const FileError& refused) {
    console.err("velnor " + name + ": --events " + platform::escaped_name(request.events) + ": " +
                refused.what() + ".\n");
    return 2;
  }
  if (!events) return run_one(request, console, env);
  Environment followed = env;
  followed.events = &*events;
  std::vector<std::string> boards;
  for (const platform::PortName& port : request.ports) boards.push_back(port.text());
  events->emit("run_start", run_start_fields(request, args, boards));
  const int status = run_one(request, console, followed);
  events->finish();
  if (const std::string lost = events->loss_text(); !lost.empty())
    console.err("velnor " + name + ": " + lost + ".\n");
  return status;
}

}  // namespace velnor::commands
