#pragma once
// The shell completions of velnor COMMAND, drawn from the command and option tables:
// the commands, each command's options, and the values of an option or an operand.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "commands/cli/command_line.h"

namespace velnor::commands {

// The script `velnor completion bash` or `velnor completion zsh` prints; nothing for
// another shell.
std::optional<std::string> completion_script(std::span<const Command> commands,
                                             std::string_view shell);

}  // namespace velnor::commands
