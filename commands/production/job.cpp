#include "commands/production/job.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <toml++/toml.h>

#include "commands/chip/preparation.h"
#include "commands/chip/result.h"
#include "commands/chip/command_steps.h"
#include "commands/chip/commands.h"
#include "commands/production/pg_ledger.h"
#include "commands/production/serial_source.h"
#include "commands/cli/usage.h"
#include "commands/chip/progress.h"
#include "platform/text_layout.h"
#include "image/hex_file.h"
#include "image/checksum.h"
#include "platform/child_process.h"
#include "platform/escaped_name.h"
#include "platform/replace_file.h"

namespace velnor::commands {

namespace {

namespace fs = std::filesystem;

std::string_view type_name(JobType type) {
  switch (type) {
    case JobType::string: return "a string";
    case JobType::integer: return "an integer";
    case JobType::boolean: return "true or false";
    case JobType::none:
    case JobType::number: break;
  }
  return "a number";
}

// The keys a job holds beside its options': the image and its CRC-32.
constexpr std::string_view image_key = "image";
constexpr std::string_view crc32_key = "crc32";

// The options a job keeps, in the order of its file: the format and the device first,
// beside the image.
std::vector<const Option*> job_options() {
  std::vector<const Option*> kept;
  for (const Option& option : options())
    if (!option.job_key.empty()) kept.push_back(&option);
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Option* a, const Option* b) { return a->job_order < b->job_order; });
  return kept;
}

[[noreturn]] void refuse(const std::string& job, const std::string& why) {
  throw Refused(platform::escaped_name(job) + ": " + why);
}

// Through the suite's one opener: a regular file only, so that a FIFO is refused rather
// than waited on.
std::string read_bytes(const std::string& path, const std::string& what) {
  try {
    const std::unique_ptr<std::istream> in = image::open_for_reading(path, {.regular_only = true, .pending_stop = {}});
    return {std::istreambuf_iterator<char>(*in), std::istreambuf_iterator<char>()};
  } catch (const FileError& failed) {
    refuse(path, what + "cannot be read: " + failed.what());
  }
}

std::string crc_text(std::string_view bytes) {
  return image::checksums(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                    bytes.size()))
      .crc32_text();
}

// The job file's real folder, every link followed: a job reached through a linked folder
// finds the same files from anywhere.
fs::path real_folder(const std::string& job) {
  std::error_code failed;
  const fs::path folder = fs::absolute(fs::path(job), failed).parent_path();
  const fs::path real = fs::weakly_canonical(folder, failed);
  return failed ? folder.lexically_normal() : real;
}

// `path` with the links of its folders followed, the name itself as it is (a log that is
// a link stays one).
fs::path real_path(const fs::path& path) {
  std::error_code failed;
  const fs::path folder = fs::weakly_canonical(path.parent_path(), failed);
  return (failed ? path.parent_path().lexically_normal() : folder) / path.filename();
}

// A whole path as the run is given it: from the current folder when it lies within it,
// as a command line would give it; else whole.
std::string as_given(const fs::path& whole) {
  std::error_code failed;
  const fs::path here = fs::current_path(failed);  // the real folder: getcwd
  const fs::path relative = failed ? fs::path() : whole.lexically_relative(here);
  if (relative.empty() || *relative.begin() == "..") return whole.string();
  return relative.string();
}

// A path of the job, from the job's real folder; one of the command line, into the job
// from that folder.
std::string from_job(const std::string& job, const std::string& path) {
  if (path.empty() || fs::path(path).is_absolute()) return path;
  return as_given(real_path(real_folder(job) / path));
}

std::string into_job(const std::string& job, const std::string& path) {
  if (path.empty() || fs::path(path).is_absolute()) return path;
  std::error_code failed;
  const fs::path whole = fs::absolute(path, failed);
  if (failed) return path;
  const fs::path relative = real_path(whole).lexically_relative(real_folder(job));
  return relative.empty() ? path : relative.string();
}

// A word of a command as split_words takes it back: quoted where it must be, in the
// quote mark it does not hold; one that holds both, its ' as '"'"' (quoted pieces of one
// word join).
std::string command_word(const std::string& word) {
  if (!word.empty() && word.find_first_of(" \t\n'\"") == std::string::npos) return word;
  const char mark = word.find('\'') == std::string::npos ? '\''
                    : word.find('"') == std::string::npos  ? '"'
                                                           : 0;
  if (mark != 0) {
    std::string quoted(1, mark);
    quoted += word;
    return quoted += mark;
  }
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\"'\"'") : std::string(1, c);
  return quoted + "'";
}

// A command whose program is named by a path: that path as the other paths are.
std::string command_path(const std::string& text, bool into, const std::string& job) {
  std::vector<std::string> words;
  if (!platform::split_words(text, words) || words.empty() ||
      words.front().find('/') == std::string::npos)
    return text;
  std::string& program = words.front();
  program = into ? into_job(job, program) : from_job(job, program);
  // Still a path, not a name to look for on PATH: ./gen.sh, not gen.sh.
  if (program.find('/') == std::string::npos) program = "./" + program;
  std::string joined;
  for (const std::string& word : words) {
    if (!joined.empty()) joined += ' ';
    joined += command_word(word);
  }
  return joined;
}

// A TOML basic string.
std::string toml_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned char>(c));
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

struct Job {
  std::string path;
  std::string crc32;                // of the job file's bytes
  std::string image;                // from the job's folder
  std::string image_crc32;          // the image's over the device, when it was made
  // program IMAGE --repeat with the job's options, each as its key gave it.
  std::vector<GivenOption> given;
  std::vector<std::pair<std::string, std::string>> shown;  // key, value as written
};

// A key's value as written: a number as its digits.
std::string key_text(const toml::node& node) {
  if (const auto* text = node.as_string()) return text->get();
  if (const auto* number = node.as_integer()) return std::to_string(number->get());
  if (const auto* flag = node.as_boolean()) return flag->get() ? "true" : "false";
  char digits[32];
  std::snprintf(digits, sizeof digits, "%g", node.as_floating_point()->get());
  return digits;
}

// The option's value of a key: a path from the job's folder.
std::string option_value(const std::string& text, const Option& option, const std::string& job) {
  if (option.job_path) return from_job(job, text);
  if (option.name == "--serial-command") return command_path(text, false, job);
  return text;
}

// Whether `text` holds a control character (C0, DEL, or the C1 set in UTF-8), which no
// name of a file or program a job gives may hold: a NUL would cut the name short.
bool holds_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F)
      return true;
  }
  return false;
}

std::string control_refusal(std::string_view key, std::string_view text) {
  std::string said = "'";
  said += key;
  said += "' holds a control character (";
  said += platform::escaped_name(text);
  return said += "): a job's strings hold none.";
}

// Each key known, of its type, and the ones every job gives there.
void check_keys(const toml::table& table, const std::string& path) {
  for (const auto& [key_name, node] : table) {
    const std::string_view name = key_name.str();
    const std::string line = "line " + std::to_string(node.source().begin.line) + ": ";
    if (const auto* text = node.as_string(); text != nullptr && holds_control(text->get()))
      refuse(path, line + control_refusal(name, text->get()));
    if (name == image_key || name == crc32_key) {
      if (!node.is_string()) refuse(path, line + "'" + std::string(name) + "' takes a string.");
      continue;
    }
    const Option* known = option_of_job_key(name);
    if (known == nullptr) {
      std::vector<std::string> names{std::string(image_key), std::string(crc32_key)};
      for (const Option* option : job_options()) names.emplace_back(option->job_key);
      const auto near = closest_word(name, names);
      refuse(path, line + "unknown key '" + std::string(name) + "'" +
                       (near ? "; did you mean '" + *near + "'?" : ""));
    }
    const JobType type = known->job_type;
    const bool fits = (type == JobType::string && node.is_string()) ||
                      (type == JobType::integer && node.is_integer()) ||
                      (type == JobType::boolean && node.is_boolean()) ||
                      (type == JobType::number && (node.is_integer() || node.is_floating_point()));
    if (!fits) refuse(path, line + "'" + std::string(name) + "' takes " + std::string(type_name(type)) + ".");
  }
  for (const std::string_view key : {image_key, std::string_view("format"), crc32_key, std::string_view("device")}) {
    if (!table.contains(key))
      refuse(path, "no '" + std::string(key) + "': a job gives image, format, crc32 and "
                   "device (velnor job new writes them).");
  }
}

// The job `bytes` of the file `path` hold.
Job parse_job(const std::string& path, const std::string& bytes) {
  Job job;
  job.path = path;
  job.crc32 = crc_text(bytes);
  toml::table table;
  try {
    table = toml::parse(bytes, path);
  } catch (const toml::parse_error& error) {
    refuse(path, "line " + std::to_string(error.source().begin.line) +
                     ": not TOML: " + std::string(error.description()));
  }
  check_keys(table, path);
  job.image = from_job(path, *table[image_key].value<std::string>());
  job.image_crc32 = *table[crc32_key].value<std::string>();
  job.shown.emplace_back(image_key, *table[image_key].value<std::string>());
  job.given.push_back({option_named("--repeat"), {"true"}});
  for (const Option* option : job_options()) {
    const toml::node* node = table.get(option->job_key);
    if (node == nullptr) continue;
    const std::string text = key_text(*node);
    job.shown.emplace_back(option->job_key, text);
    if (option->job_key == "format") job.shown.emplace_back(crc32_key, job.image_crc32);
    if (!option->flag) {
      job.given.push_back({option, {option_value(text, *option, path)}});
    } else if ((text == "true") != option->job_inverted) {
      // A flag is given where it changes what the run does.
      job.given.push_back({option, {"true"}});
    }
  }
  return job;
}

Job read_job(const std::string& path) { return parse_job(path, read_bytes(path, "")); }

// Whether the file at `path` is a job: TOML that names an image.
bool is_job(const std::string& path) {
  try {
    return toml::parse(read_bytes(path, ""), path).contains(image_key);
  } catch (const Refused&) {
    return false;
  } catch (const toml::parse_error&) {
    return false;
  }
}

// Whether `a` and `b` are one file: the same file now, or the same path once the links
// of their folders are followed (a log not made yet).
bool same_file(const std::string& a, const std::string& b) {
  std::error_code failed;
  if (fs::equivalent(a, b, failed)) return true;
  const fs::path whole_a = fs::absolute(a, failed);
  const fs::path whole_b = fs::absolute(b, failed);
  return !failed && real_path(whole_a) == real_path(whole_b);
}

// A job is a file of its own, and replaces only a job; its image is no job.
void check_job_files(const std::string& path, const Request& request) {
  const std::string job = platform::escaped_name(path);
  if (request.file == "-") {
    refuse(path, "the image cannot be standard input (-): each run of a job reads its image "
                 "file again; give the file.");
  }
  const std::pair<std::string_view, const std::string*> inputs[] = {
      {"the image", &request.file}, {"--serial-list", &request.serial_list}, {"--log", &request.log}};
  for (const auto& [what, name] : inputs) {
    if (name->empty() || !same_file(path, *name)) continue;
    refuse(path, "is " + std::string(what) + " " + platform::escaped_name(*name) +
                     " itself: a job is a file of its own; give the job another name.");
  }
  std::error_code failed;
  if (fs::exists(fs::symlink_status(path, failed)) && !is_job(path)) {
    refuse(path, "is there, and is not a job: velnor job new replaces only a job; remove it, "
                 "or give the job another name.");
  }
  if (is_job(request.file)) {
    refuse(path, platform::escaped_name(request.file) + " is a job, not an image: velnor job "
                 "new " + job + " IMAGE [options] takes the job's name first, then the image.");
  }
}

[[noreturn]] void refuse_operators(const std::string& job, std::string_view option) {
  refuse(job, std::string(option) + " is the operator's, not the job's: give it to velnor "
                                    "program --job " + job + ".");
}

int job_new(const std::string& path, const std::vector<std::string>& words, CommandIo& console) {
  for (const std::string& word : words) {
    const Option* option = option_named(word.substr(0, word.find('=')));
    if (option != nullptr && option->beside_job && option->job_key.empty() &&
        option->name != "--repeat")
      refuse_operators(path, option->name);
  }
  // The words as the program's: judged whole as its command line.
  // --repeat first: after a -- every word is an operand.
  std::vector<std::string> program{"program", "--repeat"};
  program.insert(program.end(), words.begin(), words.end());
  const Request request = parse_command_line(program);
  if (request.help) {
    const auto help = std::find_if(words.begin(), words.end(), [](const std::string& word) {
      return word == "-h" || word.starts_with("--help");
    });
    refuse_operators(path, help->substr(0, help->find('=')));
  }
  if (!request.job.empty()) refuse(path, "a job cannot name another job.");
  for (const GivenOption& given : request.given)
    if (given.option->job_key.empty() && given.option->name != "--repeat")
      refuse_operators(path, given.option->name);

  check_job_files(path, request);
  // Everything a run refuses before its first chip, but the board and the log.
  const Reporter report(console, request.quiet);
  // A job is read by anyone who runs it: never a password in it.
  if (!request.ledger.empty()) check_ledger_uri(request.ledger);
  Preparation prepared;
  prepare_image(prepared, request, true, console, report, "the job was not made");
  const image::FileImage& input = *prepared.input;
  if (request.serial) make_serial_source(request, input)->resume(request.count);
  const driver::Device& device = *prepared.device;
  const std::string crc = prepared.figures->crc32_text();

  std::string text = "# velnor job: velnor program --job " + platform::escaped_name(path) + "\n";
  const auto put = [&](std::string_view key, const std::string& value) {
    text += std::string(key) + " = " + value + "\n";
  };
  if (holds_control(request.file)) refuse(path, control_refusal(image_key, request.file));
  put("image", toml_string(into_job(path, request.file)));
  put("format", toml_string(image::format_keyword(input.format())));
  text += "# the image's CRC-32 over the " + std::string(device.chip) + " (" +
          std::to_string(device.size) + " bytes, FF where it gives none)\n";
  put("crc32", toml_string(crc));
  put("device", toml_string(request.device ? std::string(request.device->name) : "auto"));
  // What the command line gave, value for value; a flag not given, as it is without it.
  for (const Option* option : job_options()) {
    if (option->name == "--device" || option->name == "--format") continue;
    const auto given = std::find_if(request.given.begin(), request.given.end(),
                                    [&](const GivenOption& g) { return g.option == option; });
    if (option->flag) {
      const bool on = given != request.given.end() && given->values.front() == "true";
      put(option->job_key, on != option->job_inverted ? "true" : "false");
      continue;
    }
    if (given == request.given.end()) continue;
    std::string value = given->values.front();
    if (option->job_path) value = into_job(path, value);
    if (option->name == "--serial-command") value = command_path(value, true, path);
    if (option->job_type == JobType::string && holds_control(value))
      refuse(path, control_refusal(option->job_key, value));
    put(option->job_key, option->job_type == JobType::string ? toml_string(value) : value);
  }
  // The job as its runs will read it, judged now: every job written runs.
  const Job written = parse_job(path, text);
  judge_options(*command_named("program"), written.given, written.image);
  try {
    platform::Replacement file(path);
    file.write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    file.commit();
  } catch (const FileError& failed) {
    refuse(path, std::string("cannot be written: ") + failed.what());
  }
  report.step("Job " + platform::escaped_name(path) + " written: " +
              platform::escaped_name(request.file) + ", CRC-32 " + crc + " over the " +
              std::string(device.chip) + ".");
  return 0;
}

int job_show(const std::string& path, CommandIo& console) {
  const Job job = read_job(path);
  // Printed as a file's name is: a value cannot move the cursor or retitle the terminal.
  std::string text = "Job ";
  text += platform::escaped_name(path);
  text += " (CRC-32 " + job.crc32 + ")\n";
  for (const auto& [key, value] : job.shown) {
    text += "  " + key + " = ";
    text += platform::escaped_name(value);
    text += '\n';
  }
  // An image named -w.hex as ./-w.hex: the words given again are the same command.
  const bool dash = job.image.starts_with('-');
  std::vector<std::string> words{"program", dash ? "./" + job.image : job.image};
  for (const GivenOption& given : job.given) {
    words.emplace_back(given.option->name);
    if (!given.option->flag) words.push_back(given.values.front());
  }
  text += "Runs as: velnor";
  for (const std::string& word : words) {
    text += ' ';
    text += platform::escaped_name(command_word(word));
  }
  text += '\n';
  console.out(text);
  return 0;
}

}  // namespace

int run_job_command(const std::vector<std::string>& args, CommandIo& console) {
  const std::string usage =
      "velnor job new NAME.toml FILE [options] | velnor job show NAME.toml";
  try {
    if (args.size() >= 2 && (args[1] == "--help" || args[1] == "-h")) {
      console.out(platform::lay_out("Usage: " + usage + "\n\nA job keeps a production run's image "
                                    "and options; new takes those of velnor program FILE "
                                    "--repeat.\n\n" + usage::production_run(),
                                    platform::line_room(console.out_columns())));
      return 0;
    }
    if (args.size() >= 4 && args[1] == "new")
      return job_new(args[2], std::vector<std::string>(args.begin() + 3, args.end()), console);
    if (args.size() == 3 && args[1] == "show") return job_show(args[2], console);
    console.err("velnor job: give " + usage + "\n");
    return 2;
  } catch (const UsageError& refused) {
    Reporter(console, false).fault(refused.what());
  } catch (const Refused& refused) {
    Reporter(console, false).fault("velnor job: " + std::string(refused.what()));
  } catch (const image::FormatError& refused) {
    Reporter(console, false).fault("velnor job: " + std::string(refused.what()));
  } catch (const FileError& refused) {
    Reporter(console, false).fault("velnor job: " + std::string(refused.what()));
  } catch (const LedgerRefused& refused) {
    Reporter(console, false).fault("velnor job: " + std::string(refused.what()));
  }
  return 2;
}

std::string job_log_name(const std::string& job) {
  return (real_folder(job) / fs::path(job).filename()).string();
}

Request job_request(const Request& given) {
  for (const GivenOption& option : given.given) {
    if (option.option->name == "--job" || option.option->beside_job) continue;
    refuse(given.job, std::string(option.option->name) +
                          ": the job fixes it; velnor job new makes another job.");
  }
  const Job job = read_job(given.job);
  // The job's options, and the operator's beside them: what the operator gives takes the
  // job's place.
  std::vector<GivenOption> options;
  for (const GivenOption& option : job.given)
    if (!given.gave(option.option->name)) options.push_back(option);
  for (const GivenOption& option : given.given)
    if (option.option->name != "--job") options.push_back(option);
  Request request = judge_options(*command_named("program"), options, job.image);
  request.job = given.job;
  request.job_crc32 = job.crc32;
  request.job_image_crc32 = job.image_crc32;
  return request;
}

}  // namespace velnor::commands
