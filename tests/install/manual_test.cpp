// The manual pages: they render without a warning, carry the sections of a manual page,
// and name every board form, every simulated-board option and every exit status.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "commands/chip/commands.h"
#include "commands/chip/events.h"
#include "platform/board_setting.h"
#include "platform/timing_setting.h"
#include "sim/options.h"
#include "tests/support/hex_record.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace {

struct Page {
  std::string program;
  bool drives_board;                  // velnor and quillet; ostrel needs no board
  std::vector<std::string> statuses;  // every exit status the program can give
};

// The stop signals SIGHUP, SIGINT, SIGQUIT and SIGTERM end a board program with 128 + N.
const Page pages[] = {
    {"velnor", true, {"0", "1", "2", "3", "129", "130", "131", "143"}},
    {"quillet", true, {"0", "1", "129", "130", "131", "143"}},
    {"ostrel", false, {"0", "1"}},
};

using velnor::test_support::run_shell;

std::string page_path(const Page& page) {
  const char* source = std::getenv("VELNOR_SOURCE_DIR");
  return std::string(source == nullptr ? "." : source) + "/man/" + page.program + ".1";
}

// The page as plain text, one paragraph a line, so that no word is broken by the layout.
std::string rendered(const Page& page) {
  const auto out = run_shell("groff -man -Tascii -P-cbou -rLL=10000n '" + page_path(page) + "'");
  EXPECT_EQ(out.status, 0) << "groff cannot render " << page_path(page);
  return out.output;
}

// The text of section `name` of a rendered page, up to the next section heading.
std::string section(const std::string& text, const std::string& name) {
  static const std::regex heading("^[A-Z][A-Z ]*$");
  std::istringstream lines(text);
  std::string body;
  bool inside = false;
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_match(line, heading)) {
      inside = line == name;
      continue;
    }
    if (inside) body += line + "\n";
  }
  return body;
}

// Whether `word` stands in `text` with no letter, digit or '_' right beside it.
bool has_word(const std::string& text, const std::string& word) {
  auto part_of_word = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
  };
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const bool open_before = at == 0 || !part_of_word(text[at - 1]);
    const std::size_t end = at + word.size();
    const bool open_after = end == text.size() || !part_of_word(text[end]);
    if (open_before && open_after) return true;
  }
  return false;
}

// The forms a setting accepts, from its "a, b, c" text; the sim form's own commas have
// no blank after them.
std::vector<std::string> forms_of(std::string_view all) {
  std::vector<std::string> forms;
  for (std::size_t start = 0;;) {
    const auto end = all.find(", ", start);
    forms.emplace_back(all.substr(start, end - start));
    if (end == std::string_view::npos) return forms;
    start = end + 2;
  }
}

TEST(ManualPages, RenderWithoutWarnings) {
  for (const Page& page : pages) {
    for (const char* device : {"utf8", "ascii"}) {
      const auto out = run_shell(std::string("groff -man -ww -z -T") + device + " '" +
                                 page_path(page) + "' 2>&1");
      EXPECT_EQ(out.status, 0) << page.program << " on " << device;
      EXPECT_EQ(out.output, "") << page.program << " on " << device;
    }
    // mandoc reads a page as man(1) does on many systems, and finds what groff lets pass.
    const auto lint = run_shell("mandoc -Tlint '" + page_path(page) + "' 2>&1");
    EXPECT_EQ(lint.status, 0) << page.program << ": " << lint.output;
    EXPECT_EQ(lint.output, "") << page.program;
  }
}

// What neither checker sees: a backslash at the end of an example's line joins it to the
// next (the shell's continuation must be written \e), and text straight after .RE runs
// on in the paragraph of the example above it.
TEST(ManualPages, ExamplesKeepTheirLinesAndEndTheirParagraph) {
  for (const Page& page : pages) {
    const auto source = run_shell("cat '" + page_path(page) + "'").output;
    const std::string text = rendered(page);
    std::istringstream lines(source);
    bool example = false;
    std::string previous;
    for (std::string line; std::getline(lines, line); previous = line) {
      if (previous == ".RE") {
        EXPECT_TRUE(line.starts_with(".")) << page.program << ": text after .RE: " << line;
      }
      if (line == ".EX" || line == ".EE") {
        example = line == ".EX";
        continue;
      }
      if (!example) continue;
      EXPECT_FALSE(line.ends_with("\\") && !line.ends_with("\\\\"))
          << page.program << ": an example line ends in an escape: " << line;
      // The line as it shows: the escapes of a minus, a quote and a backslash undone.
      std::string shown = std::regex_replace(line, std::regex(R"(\\-)"), "-");
      shown = std::regex_replace(shown, std::regex(R"(\\\(aq)"), "'");
      shown = std::regex_replace(shown, std::regex(R"(\\e)"), "\\");
      EXPECT_NE(text.find(shown + "\n"), std::string::npos) << page.program << ": " << shown;
    }
  }
}

TEST(ManualPages, CarryTheSectionsOfAManualPage) {
  for (const Page& page : pages) {
    const std::string text = rendered(page);
    std::vector<std::string> sections{"NAME", "SYNOPSIS", "DESCRIPTION", "FILES",
                                      "EXIT STATUS", "EXAMPLES", "SEE ALSO"};
    if (page.drives_board) sections.emplace_back("ENVIRONMENT");
    for (const std::string& name : sections)
      EXPECT_NE(section(text, name), "") << page.program << " has no " << name;
    EXPECT_TRUE(has_word(section(text, "NAME"), page.program)) << page.program;
    for (const char* query : {"--help", "-h", "--version"})
      EXPECT_NE(section(text, "SYNOPSIS").find(query), std::string::npos)
          << page.program << " " << query;
  }
}

TEST(ManualPages, NameEveryBoardFormOptionAndTiming) {
  const std::vector<std::string> boards = forms_of(velnor::platform::accepted_boards());
  const std::vector<std::string> timings = forms_of(velnor::platform::accepted_timings);
  ASSERT_EQ(boards.size(), 4u) << velnor::platform::accepted_boards();
  ASSERT_EQ(timings.size(), 2u) << velnor::platform::accepted_timings;
  for (const Page& page : pages) {
    if (!page.drives_board) continue;
    const std::string environment = section(rendered(page), "ENVIRONMENT");
    for (const std::string& form : boards)
      EXPECT_TRUE(has_word(environment, form)) << page.program << ": board " << form;
    for (const std::string& form : timings)
      EXPECT_TRUE(has_word(environment, form)) << page.program << ": timing " << form;
    for (const velnor::sim::OptionForm& option : velnor::sim::option_forms()) {
      const std::string text = std::string(option.key) + "=" + std::string(option.values);
      EXPECT_NE(environment.find(text), std::string::npos) << page.program << ": " << text;
    }
    for (const char* variable : {"VELNOR_BOARD", "VELNOR_TRACE", "VELNOR_TIMING"})
      EXPECT_TRUE(has_word(environment, variable)) << page.program << ": " << variable;
  }
  EXPECT_TRUE(has_word(section(rendered(pages[0]), "ENVIRONMENT"), "ESCDELAY"));
}

TEST(ManualPages, NameEveryExitStatus) {
  for (const Page& page : pages) {
    const std::string statuses = section(rendered(page), "EXIT STATUS");
    for (const std::string& status : page.statuses)
      EXPECT_TRUE(has_word(statuses, status)) << page.program << ": status " << status;
  }
}

TEST(ManualPages, VelnorNamesEveryCommand) {
  const std::string commands = section(rendered(pages[0]), "COMMANDS");
  for (const velnor::commands::Command& command : velnor::commands::command_table()) {
    const std::string name(command.name);
    EXPECT_TRUE(has_word(commands, name)) << name;
  }
}

// The example is where the package installs it, or where `cmake --install --prefix
// ~/.local` does: every page that copies it says both.
TEST(ManualPages, ExamplesNameBothPlacesOfTheExample) {
  for (const Page& page : pages) {
    const std::string examples = section(rendered(page), "EXAMPLES");
    if (examples.find("blink.hex") == std::string::npos) continue;
    for (const char* folder : {"/usr/share/doc/velnor", "~/.local/share/doc/velnor"})
      EXPECT_NE(examples.find(folder), std::string::npos) << page.program << ": " << folder;
  }
}

// ostrel's page names a record type exactly when ostrel takes a file with such a record.
TEST(ManualPages, OstrelNamesTheRecordTypesItTakes) {
  const std::string files = section(rendered(pages[2]), "FILES");
  const velnor::test_support::TempDir dir;
  for (unsigned type = 0; type <= 6; ++type) {
    std::vector<std::uint8_t> bytes{0x55};
    if (type == 2 || type == 4) bytes = {0x00, 0x00};  // a base of 0
    if (type == 3 || type == 5) bytes = {0x00, 0x00, 0x12, 0x34};
    const std::string end = ":00000001FF\n";
    dir.write("in.hex", type == 1 ? end
                                  : velnor::test_support::hex_record(
                                        0, bytes, static_cast<std::uint8_t>(type)) +
                                        "\n" + end);
    const auto run = run_shell("cd '" + dir.path().string() + "' && '" OSTREL_PROGRAM
                               "' in >/dev/null");
    const std::string word = "0" + std::to_string(type);
    EXPECT_EQ(has_word(files, word), run.status == 0)
        << "type " << word << ": ostrel exits " << run.status << "; the page: " << files;
  }
}

// The table the pages are checked against is the one the parser goes by: every value it
// lists is accepted (a placeholder in capitals stands for a value of the user's own).
TEST(ManualPages, SimulatedBoardTableIsTheParsersOwn) {
  for (const velnor::sim::OptionForm& option : velnor::sim::option_forms()) {
    std::istringstream values{std::string(option.values)};
    for (std::string value; std::getline(values, value, '|');) {
      if (std::isupper(static_cast<unsigned char>(value.front())) != 0) continue;
      const std::string item = std::string(option.key) + "=" + value;
      EXPECT_NO_THROW(velnor::sim::parse_options(item)) << item;
    }
  }
}

// The page of the event stream: clean for both checkers, and naming every event and
// phase the program emits, which are the schema's own.
TEST(ManualPages, EventsPageAndSchemaNameEveryEventAndPhase) {
  const char* source = std::getenv("VELNOR_SOURCE_DIR");
  const std::string dir = std::string(source == nullptr ? "." : source) + "/man/";
  const std::string page = dir + "velnor-events.5";
  const auto lint = run_shell("mandoc -Tlint '" + page + "' 2>&1");
  EXPECT_EQ(lint.status, 0) << lint.output;
  EXPECT_EQ(lint.output, "");
  const auto warnings = run_shell("groff -man -ww -z -Tutf8 '" + page + "' 2>&1");
  EXPECT_EQ(warnings.output, "");
  const std::string text = run_shell("groff -man -Tascii -P-cbou -rLL=10000n '" + page + "'").output;
  for (const std::string_view name : velnor::commands::event_names)
    EXPECT_TRUE(has_word(section(text, "EVENTS"), std::string(name))) << name;
  for (const std::string_view name : velnor::commands::phase_names)
    EXPECT_TRUE(has_word(section(text, "EVENTS"), std::string(name))) << name;
  std::ifstream file(dir + "velnor-events.schema.json");
  const nlohmann::json schema = nlohmann::json::parse(file);
  const std::vector<std::string> events(std::begin(velnor::commands::event_names),
                                        std::end(velnor::commands::event_names));
  const std::vector<std::string> phases(std::begin(velnor::commands::phase_names),
                                        std::end(velnor::commands::phase_names));
  EXPECT_EQ(schema["properties"]["event"]["enum"].get<std::vector<std::string>>(), events);
  EXPECT_EQ(schema["$defs"]["phase"]["enum"].get<std::vector<std::string>>(), phases);
}

}  // namespace
