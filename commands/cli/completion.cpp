/*
 * Builds a bash or zsh completion script as text from the command and option tables, so that a new
 * row reaches both shells. Either script settles the command from the word after velnor, then
 * offers that command's options, the values of an option just typed, or the operand. Help texts,
 * which zsh alone shows, are cut to one line and escaped before they are quoted. The words help
 * and job are not taken from the tables: both scripts carry them by hand.
 */
#include "commands/cli/completion.h"

#include <algorithm>
#include <vector>

#include "commands/cli/options.h"

namespace velnor::commands {

namespace {

// The words beside the table's commands: help names a command, job its own two.
constexpr std::string_view help_word = "help";
constexpr std::string_view job_word = "job";
// bash_script alone reads this; zsh_script spells new and show out in its _values line, so another
// job command has to be added in both places.
constexpr std::string_view job_commands = "new show";

std::string command_words(std::span<const Command> commands) {
  std::string words;
  for (const Command& command : commands) words += std::string(command.name) + " ";
  return words + std::string(help_word) + " " + std::string(job_word);
}

// A help line's words after its term ("  --force       go on ..." gives "go on ..."), on
// one line.
std::string words_after_term(std::string_view line) {
  // The search starts past the indent, whose own two spaces would otherwise be taken for the gap.
  const std::size_t gap = line.find("  ", line.find_first_not_of(' '));
  std::string words;
  bool blank = false;
  // A line without a gap gives no words; substr at npos would throw.
  for (const char c : gap == std::string_view::npos ? std::string_view() : line.substr(gap)) {
    if (c == ' ' || c == '\n') {
      // The blank is only noted here and written before the next character, so a run of spaces and
      // line breaks becomes one space, with none left at either end.
      blank = !words.empty();
      continue;
    }
    if (blank) words += ' ';
    blank = false;
    words += c;
  }
  return words;
}

// An option's words as its list line or its run line give them.
std::string described(const Option& option) {
  const std::string help = option.help_text();
  return words_after_term(help.empty() ? option.run_help : help);
}

// A word as one of a shell's single-quoted words.
std::string shell_quoted(std::string_view word) {
  std::string text = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the word, adds an escaped one
  // and opens it again: it's becomes 'it'\''s'.
  for (const char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

// The body of one case on the word before the cursor. Each kind ends in return, so that option
// names or operand files are not offered where a value belongs.
std::string bash_values(const Option& option) {
  switch (option.value_kind) {
    case ValueKind::other: return "      return ;;\n";
    case ValueKind::file: return "      _velnor_files; return ;;\n";
    case ValueKind::command: return "      COMPREPLY=($(compgen -c -- \"$cur\")); return ;;\n";
    case ValueKind::words: break;
  }
  std::string words;
  std::string patterns;
  const std::string all = option.value_words();
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t end = std::min(all.find(' ', at), all.size());
    // Words with a * go apart, since compgen -W does not expand them to paths: "1 2 /dev/parport*"
    // gives the words "1 2" and the pattern /dev/parport*.
    std::string& kind = all.find('*', at) < end ? patterns : words;
    if (!kind.empty()) kind += ' ';
    kind += all.substr(at, end - at);
    at = end + 1;
  }
  std::string text = "      COMPREPLY=($(compgen -W " + shell_quoted(words) + " -- \"$cur\"))";
  // The pattern stays unquoted so that the shell expands it; one that matches nothing arrives as
  // written and fails the -e test in _velnor_paths.
  if (!patterns.empty()) text += "; _velnor_paths " + patterns;
  return text + "; return ;;\n";
}

std::string bash_script(std::span<const Command> commands) {
  std::string text =
      "# bash completion for velnor COMMAND, made by velnor completion bash\n"
      "_velnor_files() {\n"
      "  compopt -o filenames 2>/dev/null\n"
      "  COMPREPLY=($(compgen -f -- \"$cur\"))\n"
      "}\n"
      "# The paths of the patterns that begin with what is typed: /dev/parport*.\n"
      "_velnor_paths() {\n"
      "  local path\n"
      "  for path in $@; do\n"
      "    [[ -e $path && $path == \"$cur\"* ]] && COMPREPLY+=(\"$path\")\n"
      "  done\n"
      "}\n"
      "_velnor() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "  COMPREPLY=()\n"
      "  if ((COMP_CWORD == 1)); then\n"
      "    COMPREPLY=($(compgen -W " + shell_quoted(command_words(commands) + " --help --version") +
      " -- \"$cur\"))\n"
      "    return\n"
      "  fi\n"
      "  local command=${COMP_WORDS[1]} options= operand=\n"
      "  case $command in\n"
      "    " + std::string(help_word) + ")\n"
      "      ((COMP_CWORD == 2)) && COMPREPLY=($(compgen -W " + shell_quoted(command_words(commands)) +
      " -- \"$cur\"))\n"
      "      return ;;\n"
      "    " + std::string(job_word) + ")\n"
      "      if ((COMP_CWORD == 2)); then COMPREPLY=($(compgen -W " + shell_quoted(job_commands) +
      " -- \"$cur\")); else _velnor_files; fi\n"
      "      return ;;\n";
  // One case for each command sets the options and operand that the end of the script reads. An
  // unknown command falls to the last case and gets nothing.
  for (const Command& command : commands) {
    std::string names;
    for (const Option* option : command_options(command)) {
      if (!names.empty()) names += ' ';
      names += option->name;
    }
    const std::string_view operand = command.operand == Operand::lock_bits ? "lock"
                                     : command.operand == Operand::none    ? ""
                                                                           : "file";
    text += "    " + std::string(command.name) + ") options=" + shell_quoted(names) +
            " operand=" + std::string(operand.empty() ? "''" : operand) + " ;;\n";
  }
  text += "    *) return ;;\n"
          "  esac\n"
          "  case $prev in\n";
  for (const Option& option : options()) {
    // A flag takes no value, so the word after it completes as any other would.
    if (option.flag) continue;
    text += "    " + std::string(option.name) + ")\n" + bash_values(option);
  }
  text += "  esac\n"
          "  if [[ $cur == -* ]]; then\n"
          "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
          "  elif [[ $operand == file ]]; then\n"
          "    _velnor_files\n"
          "  elif [[ $operand == lock ]]; then\n"
          "    COMPREPLY=($(compgen -W '1 2 both' -- \"$cur\"))\n"
          "  fi\n"
          "}\n"
          "complete -F _velnor velnor\n";
  return text;
}

// An option's description as _arguments takes it, between brackets.
std::string zsh_description(const Option& option) {
  std::string text;
  for (const char c : described(option)) {
    // These characters would end the description or part the spec early: "(default auto: from" is
    // written "(default auto\: from".
    if (c == '[' || c == ']' || c == '\\' || c == ':') text += '\\';
    text += c;
  }
  return text;
}

// A flag is --name[words]; an option with a value adds :name:action, as in --lock[program\: lock
// bits after a good verify]:lock:(1 2 both).
std::string zsh_spec(const Option& option) {
  std::string spec = std::string(option.name) + "[" + zsh_description(option) + "]";
  if (option.flag) return shell_quoted(spec);
  const std::string name = std::string(option.name.substr(2));
  switch (option.value_kind) {
    // A single space as the action offers nothing and lets zsh show the name as a hint.
    case ValueKind::other: spec += ":" + name + ": "; break;
    case ValueKind::file: spec += ":" + name + ":_files"; break;
    case ValueKind::command: spec += ":" + name + ":_command_names -e"; break;
    case ValueKind::words: {
      std::string words = option.value_words();
      // These choices are written out and not drawn from the words, so a change to the values of
      // --port has to be made here too.
      if (words.find('*') != std::string::npos) {
        spec += ":" + name + ":_alternative 'numbers:" + name + ":(1 2)' 'ports:" + name +
                ":_files -g \"/dev/parport*\"'";
        break;
      }
      spec += ":" + name + ":(" + words + ")";
      break;
    }
  }
  return shell_quoted(spec);
}

std::string zsh_script(std::span<const Command> commands) {
  std::string text =
      "#compdef velnor\n"
      "# zsh completion for velnor COMMAND, made by velnor completion zsh\n"
      "_velnor() {\n"
      "  local -a commands\n"
      "  commands=(\n";
  for (const Command& command : commands) {
    const std::string words = words_after_term(command.list_line);
    std::string escaped;
    // _describe parts a name from its words at the first plain colon, so those in the words are
    // escaped.
    for (const char c : words) escaped += c == ':' ? std::string("\\:") : std::string(1, c);
    text += "    " + shell_quoted(std::string(command.name) + ":" + escaped) + "\n";
  }
  text += "    'help:the help of a command'\n"
          "    'job:velnor job new JOB.toml FILE, velnor job show JOB.toml'\n"
          "  )\n"
          "  if ((CURRENT == 2)); then\n"
          "    _describe command commands\n"
          "    return\n"
          "  fi\n"
          "  local command=$words[2]\n"
          "  shift words\n"
          "  ((CURRENT--))\n"
          "  case $command in\n"
          "    help) ((CURRENT == 2)) && _describe command commands ;;\n"
          "    job) if ((CURRENT == 2)); then _values 'job command' new show; else _files; fi ;;\n";
  // The script has shifted velnor away by now, so the command is word 1 and _arguments counts
  // operands from the word after it.
  for (const Command& command : commands) {
    text += "    " + std::string(command.name) + ")\n      _arguments";
    for (const Option* option : command_options(command)) text += " \\\n        " + zsh_spec(*option);
    if (command.operand == Operand::file) text += " \\\n        '1:file:_files'";
    // The doubled colon marks an operand that may be left out; the 1: of the others marks the
    // first one as expected.
    if (command.operand == Operand::optional_file) text += " \\\n        '::file:_files'";
    if (command.operand == Operand::lock_bits) text += " \\\n        '1:lock bits:(1 2 both)'";
    text += " ;;\n";
  }
  text += "  esac\n"
          "}\n"
          "_velnor \"$@\"\n";
  return text;
}

}  // namespace

std::optional<std::string> completion_script(std::span<const Command> commands,
                                             std::string_view shell) {
  if (shell == "bash") return bash_script(commands);
  if (shell == "zsh") return zsh_script(commands);
  return std::nullopt;
}

}  // namespace velnor::commands
