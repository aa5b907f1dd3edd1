#include "commands/production/job.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <toml++/toml.h>

#include "commands/chip/bench.h"
#include "commands/chip/result.h"
#include "commands/chip/command_steps.h"
#include "commands/production/pg_ledger.h"
#include "commands/production/serial_source.h"
#include "commands/cli/usage.h"
#include "image/hex_file.h"
#include "image/checksum.h"
#include "platform/child_process.h"
#include "platform/replace_file.h"

namespace velnor::commands {

namespace {

namespace fs = std::filesystem;

enum class KeyType { string, integer, boolean, number };

std::string_view type_name(KeyType type) {
  switch (type) {
    case KeyType::string: return "a string";
    case KeyType::integer: return "an integer";
    case KeyType::boolean: return "true or false";
    case KeyType::number: break;
  }
  return "a number";
}

// The keys of a job, in the order it is written, each with its type and the program
// option it stands for.
struct JobKey {
  std::string_view key;
  KeyType type;
  std::string_view option;  // empty: no option (the image, its CRC-32)
  bool required = false;
  bool path = false;         // taken from the job file's folder
  bool flag_when = true;     // a boolean: the option is given for this value
};

constexpr JobKey job_keys[] = {
    {"image", KeyType::string, "", true, true},
    {"format", KeyType::string, "--format", true},
    {"crc32", KeyType::string, "", true},
    {"device", KeyType::string, "--device", true},
    {"lock", KeyType::string, "--lock"},
    {"erase", KeyType::boolean, "--no-erase", false, false, false},
    {"verify", KeyType::boolean, "--no-verify", false, false, false},
    {"force", KeyType::boolean, "--force"},
    {"truncate", KeyType::boolean, "--truncate"},
    {"range", KeyType::string, "--range"},
    {"fill", KeyType::string, "--fill"},
    {"count", KeyType::integer, "--count"},
    {"stop_on_fail", KeyType::boolean, "--stop-on-fail"},
    {"log", KeyType::string, "--log", false, true},
    {"serial", KeyType::string, "--serial"},
    {"serial_list", KeyType::string, "--serial-list", false, true},
    {"serial_command", KeyType::string, "--serial-command"},
    {"serial_at", KeyType::string, "--serial-at"},
    {"serial_bytes", KeyType::integer, "--serial-bytes"},
    {"serial_format", KeyType::string, "--serial-format"},
    {"serial_on_fail", KeyType::string, "--serial-on-fail"},
    {"serial_timeout", KeyType::number, "--serial-timeout"},
    {"ledger", KeyType::string, "--ledger"},
};

// The options beside --job that are the operator's, not the job's.
constexpr std::string_view operator_options[] = {"--count", "--yes",  "--port",   "--quiet",
                                                 "--json",  "--repeat", "--station"};

const JobKey* key_by_option(std::string_view option) {
  for (const JobKey& key : job_keys)
    if (!key.option.empty() && key.option == option) return &key;
  return nullptr;
}

[[noreturn]] void refuse(const std::string& job, const std::string& why) {
  throw Refused(job + ": " + why);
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

// A path of the job, from the job's folder; one of the command line, into the job from
// that folder.
std::string from_job(const std::string& job, const std::string& path) {
  if (path.empty() || fs::path(path).is_absolute()) return path;
  return (fs::path(job).parent_path() / path).lexically_normal().string();
}

std::string into_job(const std::string& job, const std::string& path) {
  if (path.empty() || fs::path(path).is_absolute()) return path;
  const fs::path folder = fs::absolute(fs::path(job)).parent_path();
  const fs::path relative = fs::absolute(path).lexically_normal().lexically_relative(folder);
  return relative.empty() ? path : relative.string();
}

// A command whose program is named by a path: that path as the other paths are.
std::string command_path(const std::string& text, bool into, const std::string& job) {
  std::vector<std::string> words;
  if (!platform::split_words(text, words) || words.empty() ||
      words.front().find('/') == std::string::npos)
    return text;
  words.front() = into ? into_job(job, words.front()) : from_job(job, words.front());
  std::string joined;
  for (const std::string& word : words) {
    if (!joined.empty()) joined += ' ';
    const bool plain = !word.empty() && word.find_first_of(" \t\n'\"") == std::string::npos;
    joined += plain ? word : "'" + word + "'";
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
  std::string image_crc32;          // the image's over the device, when the job was made
  std::vector<std::string> words;   // program IMAGE --repeat and the job's options
  std::vector<std::pair<std::string, std::string>> shown;  // key, value as written
};

Job read_job(const std::string& path) {
  Job job;
  job.path = path;
  const std::string bytes = read_bytes(path, "");
  job.crc32 = crc_text(bytes);
  toml::table table;
  try {
    table = toml::parse(bytes, path);
  } catch (const toml::parse_error& error) {
    refuse(path, "line " + std::to_string(error.source().begin.line) +
                     ": not TOML: " + std::string(error.description()));
  }
  for (const auto& [key_name, node] : table) {
    const std::string_view name = key_name.str();
    const std::string line = "line " + std::to_string(node.source().begin.line) + ": ";
    const auto known = std::find_if(std::begin(job_keys), std::end(job_keys),
                                    [&](const JobKey& k) { return k.key == name; });
    if (known == std::end(job_keys)) {
      std::vector<std::string> names;
      for (const JobKey& k : job_keys) names.emplace_back(k.key);
      const auto near = closest_word(name, names);
      refuse(path, line + "unknown key '" + std::string(name) + "'" +
                       (near ? "; did you mean '" + *near + "'?" : ""));
    }
    const bool fits = (known->type == KeyType::string && node.is_string()) ||
                      (known->type == KeyType::integer && node.is_integer()) ||
                      (known->type == KeyType::boolean && node.is_boolean()) ||
                      (known->type == KeyType::number && (node.is_integer() || node.is_floating_point()));
    if (!fits) {
      refuse(path, line + "'" + std::string(name) + "' takes " +
                       std::string(type_name(known->type)) + ".");
    }
  }
  for (const JobKey& key : job_keys) {
    if (key.required && !table.contains(key.key))
      refuse(path, "no '" + std::string(key.key) + "': a job gives image, format, crc32 and "
                   "device (velnor job new writes them).");
  }
  job.image = from_job(path, *table["image"].value<std::string>());
  job.image_crc32 = *table["crc32"].value<std::string>();
  job.words = {"program", job.image, "--repeat"};
  for (const JobKey& key : job_keys) {
    const toml::node* node = table.get(key.key);
    if (node == nullptr) continue;
    std::string value;
    if (const auto* text = node->as_string()) value = text->get();
    if (const auto* number = node->as_integer()) value = std::to_string(number->get());
    if (const auto* number = node->as_floating_point()) {
      char digits[32];
      std::snprintf(digits, sizeof digits, "%g", number->get());
      value = digits;
    }
    job.shown.emplace_back(key.key, value);
    if (const auto* flag = node->as_boolean()) {
      job.shown.back().second = flag->get() ? "true" : "false";
      if (flag->get() == key.flag_when) job.words.emplace_back(key.option);
    } else if (!key.option.empty()) {
      if (key.path) value = from_job(path, value);
      if (key.key == "serial_command") value = command_path(value, false, path);
      job.words.emplace_back(key.option);
      job.words.push_back(value);
    }
  }
  return job;
}

// The given command line's options and their values, as the job's keys: each option of
// the job table with the word after it, or true for a flag.
std::vector<std::pair<const JobKey*, std::string>> job_values(
    const std::vector<std::string>& options, const std::string& job) {
  std::vector<std::pair<const JobKey*, std::string>> values;
  for (std::size_t i = 0; i < options.size(); ++i) {
    const std::string& word = options[i];
    const std::string option = word.substr(0, word.find('='));
    if (option == "--repeat") continue;
    const JobKey* key = key_by_option(option);
    if (key == nullptr)
      refuse(job, option + " is the operator's, not the job's: give it to velnor program "
                           "--job " + job + ".");
    if (key->type == KeyType::boolean) {
      values.emplace_back(key, key->flag_when ? "true" : "false");
    } else if (word.find('=') != std::string::npos) {
      values.emplace_back(key, word.substr(word.find('=') + 1));
    } else if (i + 1 < options.size()) {
      values.emplace_back(key, options[++i]);
    }
  }
  return values;
}

int job_new(const std::string& path, const std::vector<std::string>& words, CommandIo& console) {
  for (const std::string& word : words) {
    const std::string option = word.substr(0, word.find('='));
    if (option != "--count" && option != "--repeat" &&
        std::find(std::begin(operator_options), std::end(operator_options), option) !=
            std::end(operator_options))
      refuse(path, option + " is the operator's, not the job's: give it to velnor program "
                            "--job " + path + ".");
  }
  // The words as the program's: judged whole as its command line.
  std::vector<std::string> program{"program"};
  program.insert(program.end(), words.begin(), words.end());
  program.emplace_back("--repeat");
  Request request = parse_command_line(program);
  if (!request.job.empty()) refuse(path, "a job cannot name another job.");
  // The image is the one word that is not an option or an option's value.
  std::vector<std::string> options = words;
  const auto image = std::find(options.begin(), options.end(), request.file);
  if (image != options.end()) options.erase(image);
  const auto values = job_values(options, path);

  // Everything a run refuses before its first chip, but the board and the log.
  const Reporter report(console, request.quiet);
  // A job is read by anyone who runs it: never a password in it.
  if (!request.ledger.empty()) check_ledger_uri(request.ledger);
  check_range(request, device_or_largest(request), "the job was not made");
  const image::FileImage input = load_input(request, console, report);
  if (request.serial) {
    check_serial_field(*request.serial, input, device_or_largest(request), request, report);
    make_serial_source(request, input)->resume(request.count);
  }
  const driver::Device& device = device_or_largest(request);
  const std::string crc =
      image::checksums(input.device_bytes(static_cast<std::size_t>(device.size))).crc32_text();

  std::string text = "# velnor job: velnor program --job " + path + "\n";
  const auto put = [&](std::string_view key, const std::string& value) {
    text += std::string(key) + " = " + value + "\n";
  };
  put("image", toml_string(into_job(path, request.file)));
  put("format", toml_string(image::format_keyword(input.format())));
  text += "# the image's CRC-32 over the " + std::string(device.chip) + " (" +
          std::to_string(device.size) + " bytes, FF where it gives none)\n";
  put("crc32", toml_string(crc));
  put("device", toml_string(request.device ? std::string(request.device->name) : "auto"));
  for (const JobKey& key : job_keys) {
    if (key.option.empty() || key.key == "device" || key.key == "format") continue;
    const auto given = std::find_if(values.begin(), values.end(),
                                    [&](const auto& v) { return v.first == &key; });
    if (key.type == KeyType::boolean) {
      put(key.key, given != values.end() ? given->second : key.flag_when ? "false" : "true");
      continue;
    }
    if (given == values.end()) continue;
    std::string value = given->second;
    if (key.path) value = into_job(path, value);
    if (key.key == "serial_command") value = command_path(value, true, path);
    put(key.key, key.type == KeyType::string ? toml_string(value) : value);
  }
  try {
    platform::Replacement file(path);
    file.write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    file.commit();
  } catch (const FileError& failed) {
    refuse(path, std::string("cannot be written: ") + failed.what());
  }
  report.step("Job " + path + " written: " + request.file + ", CRC-32 " + crc + " over the " +
              std::string(device.chip) + ".");
  return 0;
}

int job_show(const std::string& path, CommandIo& console) {
  const Job job = read_job(path);
  std::string text = "Job " + path + " (CRC-32 " + job.crc32 + ")\n";
  for (const auto& [key, value] : job.shown) text += "  " + key + " = " + value + "\n";
  text += "Runs as: velnor";
  for (std::size_t i = 0; i < job.words.size(); ++i) {
    const std::string& word = job.words[i];
    const bool plain = !word.empty() && word.find_first_of(" \t'\"") == std::string::npos;
    text += " " + (plain ? word : "'" + word + "'");
  }
  text += "\n";
  console.out(text);
  return 0;
}

}  // namespace

int run_job_command(const std::vector<std::string>& args, CommandIo& console) {
  const std::string usage =
      "velnor job new NAME.toml FILE [options] | velnor job show NAME.toml";
  try {
    if (args.size() >= 2 && (args[1] == "--help" || args[1] == "-h")) {
      console.out("Usage: " + usage + "\n\nA job keeps a production run's image and options; " +
                  "new takes those of velnor program FILE --repeat.\n\n" +
                  std::string(usage::production_run));
      return 0;
    }
    if (args.size() >= 4 && args[1] == "new")
      return job_new(args[2], std::vector<std::string>(args.begin() + 3, args.end()), console);
    if (args.size() == 3 && args[1] == "show") return job_show(args[2], console);
    console.err("velnor job: give " + usage + "\n");
    return 2;
  } catch (const UsageError& refused) {
    console.err(std::string(refused.what()) + "\n");
  } catch (const Refused& refused) {
    console.err("velnor job: " + std::string(refused.what()) + "\n");
  } catch (const image::FormatError& refused) {
    console.err("velnor job: " + std::string(refused.what()) + "\n");
  } catch (const FileError& refused) {
    console.err("velnor job: " + std::string(refused.what()) + "\n");
  } catch (const LedgerRefused& refused) {
    console.err("velnor job: " + std::string(refused.what()) + "\n");
  }
  return 2;
}

Request job_request(const std::vector<std::string>& args, const Request& given) {
  for (const std::string& option : given.given) {
    if (option == "--job") continue;
    if (std::find(std::begin(operator_options), std::end(operator_options), option) ==
        std::end(operator_options))
      refuse(given.job, option + ": the job fixes it; velnor job new makes another job.");
  }
  const Job job = read_job(given.job);
  std::vector<std::string> words = job.words;
  // The operator's --count takes the job's place.
  if (std::find(given.given.begin(), given.given.end(), "--count") != given.given.end()) {
    const auto count = std::find(words.begin(), words.end(), "--count");
    if (count != words.end()) words.erase(count, count + 2);
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--job") {
      ++i;
      continue;
    }
    if (args[i].starts_with("--job=")) continue;
    words.push_back(args[i]);
  }
  Request request = parse_command_line(words);
  request.job = given.job;
  request.job_crc32 = job.crc32;
  request.job_image_crc32 = job.image_crc32;
  return request;
}

}  // namespace velnor::commands
