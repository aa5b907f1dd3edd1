#include "platform/text_layout.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace velnor::platform {

namespace {

constexpr std::size_t widest_line = 79;
constexpr std::size_t unknown_columns = 80;
// Narrower than this an item's words go below its term rather than beside it.
constexpr std::size_t items_side_by_side = 60;
constexpr std::size_t narrow_hanging = 4;

// A word and the blanks before it, which stay between it and the word before on a line.
struct Word {
  std::size_t gap = 0;
  std::string_view text;
};

std::vector<Word> words_of(std::string_view text) {
  std::vector<Word> words;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(text.find(' ', start), text.size());
    words.push_back({start - at, text.substr(start, end - start)});
    at = end;
  }
  return words;
}

std::string_view trimmed_end(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// A paragraph, an item or a line of its own, gathered from the text's lines.
struct Block {
  enum Kind { none, paragraph, item, line } kind = none;
  std::size_t lead = 0;
  std::string term;
  std::string words;
  std::size_t words_at = 0;  // the column of an item's words on its first line

  void add(std::string_view more) {
    if (!words.empty()) words += ' ';
    words += more;
  }
};

std::string item_lines(const Block& item, std::size_t width, std::size_t hanging) {
  std::string first(item.lead, ' ');
  first += item.term;
  if (width < items_side_by_side) {
    const std::size_t below = item.lead + narrow_hanging;
    return wrap_words({}, width, below, first) +
           wrap_words(item.words, width, below, std::string(below, ' '));
  }
  const std::size_t column = std::max(hanging, item.words_at);
  if (first.size() + 2 <= column) first.resize(column, ' ');
  else first += "  ";
  return wrap_words(item.words, width, hanging, first);
}

std::string block_lines(const Block& block, std::size_t width, std::size_t hanging) {
  switch (block.kind) {
    case Block::none: break;
    case Block::item: return item_lines(block, width, hanging);
    case Block::paragraph: return wrap_words(block.words, width, 0);
    case Block::line: {
      // A deep indent that would leave a word no room comes in, as far as a narrow item's.
      std::size_t longest = 0;
      for (const Word& word : words_of(block.words)) longest = std::max(longest, word.text.size());
      const std::size_t lead =
          block.lead + longest > width ? std::min(block.lead, 2 + narrow_hanging) : block.lead;
      return wrap_words(block.words, width, lead, std::string(lead, ' '));
    }
  }
  return {};
}

}  // namespace

std::size_t line_room(int columns) {
  const std::size_t shown = columns > 0 ? static_cast<std::size_t>(columns) : unknown_columns;
  return std::min(widest_line, shown > 1 ? shown - 1 : 1);
}

int terminal_columns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

std::string wrap_words(std::string_view words, std::size_t width, std::size_t indent,
                       std::string first) {
  std::string text;
  std::string line = std::move(first);
  // Whether the line holds a word yet: its lead alone takes none.
  bool begun = line.find_first_not_of(' ') != std::string::npos;
  for (const Word& word : words_of(words)) {
    // Between two words on a line, the blanks the text has there.
    const std::size_t gap = begun && line.back() != ' ' ? std::max<std::size_t>(word.gap, 1) : 0;
    if (begun && line.size() + gap + word.text.size() > width) {
      text += trimmed_end(line);
      text += '\n';
      line.assign(indent, ' ');
      begun = false;
    } else {
      line.append(gap, ' ');
    }
    line += word.text;
    begun = true;
  }
  text += trimmed_end(line);
  text += '\n';
  return text;
}

std::string wrap_line(std::string_view line, std::size_t width) {
  const std::size_t lead = std::min(line.find_first_not_of(' '), line.size());
  return wrap_words(line, width, lead + 2, std::string(lead, ' '));
}

std::string lay_out(std::string_view text, std::size_t width, std::size_t hanging) {
  std::string laid;
  Block block;
  // The last item's lead and how far its words moved: the lines under it, deeper than
  // its term (a list of its values), move with them; npos: no item above. (A plain number:
  // GCC 12 at -O3 takes an optional's value here for one read uninitialised.)
  constexpr std::size_t no_item = std::string_view::npos;
  std::size_t item_lead = no_item;
  std::size_t item_shift = 0;
  const auto next = [&](Block::Kind kind, std::size_t lead) {
    laid += block_lines(block, width, hanging);
    block = Block{};
    block.kind = kind;
    block.lead = lead;
  };
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = trimmed_end(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    const std::size_t lead = std::min(line.find_first_not_of(' '), line.size());
    const std::string_view rest = line.substr(lead);
    if (rest.empty()) {
      next(Block::none, 0);
      laid += '\n';
    } else if (lead == 0) {
      item_lead = no_item;
      if (block.kind != Block::paragraph) next(Block::paragraph, 0);
      block.add(rest);
    } else if (const std::size_t gap = rest.find("  "); gap != std::string_view::npos) {
      next(Block::item, lead);
      block.term = rest.substr(0, gap);
      block.words_at = lead + rest.find_first_not_of(' ', gap);
      block.add(line.substr(block.words_at));
      item_lead = lead;
      item_shift = width < items_side_by_side
                       ? 0
                       : std::max(hanging, block.words_at) - std::min(hanging, block.words_at);
    } else if (block.kind == Block::item && (lead == block.words_at || lead == hanging)) {
      block.add(rest);
    } else {
      // Under an item: with its words, or narrow, a little further in than they.
      const bool under = item_lead != no_item && lead > item_lead;
      const std::size_t moved = !under ? lead
                                : width < items_side_by_side ? item_lead + narrow_hanging + 2
                                                             : lead + item_shift;
      if (!under) item_lead = no_item;
      next(Block::line, moved);
      block.add(rest);
    }
  }
  next(Block::none, 0);
  return laid;
}

std::string wrap_fields(std::string_view head, std::span<const Field> fields,
                        std::size_t width, std::size_t indent) {
  std::string text;
  std::string line(head);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Field& field = fields[i];
    // Room for the next field's mark, which stays on this line should the field not fit.
    const std::size_t mark =
        i + 1 < fields.size() ? trimmed_end(fields[i + 1].separator).size() : 0;
    const std::size_t needs = line.size() + field.separator.size() + field.text.size() + mark;
    // A field no line holds whole is broken where it stands; any other begins a line.
    const bool fits_a_line = indent + field.text.size() + mark <= width;
    if (needs > width && fits_a_line && line.size() > indent) {
      line += trimmed_end(field.separator);
      text += trimmed_end(line);
      text += '\n';
      line.assign(indent, ' ');
    } else {
      line += field.separator;
    }
    if (line.size() + field.text.size() + mark <= width) {
      line += field.text;
      continue;
    }
    // Longer than what is left of a whole line: its words as far as they go.
    std::string wrapped = wrap_words(field.text, width, indent, line);
    wrapped.pop_back();
    const std::size_t last = wrapped.rfind('\n');
    text += wrapped.substr(0, last == std::string::npos ? 0 : last + 1);
    line = wrapped.substr(last == std::string::npos ? 0 : last + 1);
  }
  text += line;
  text += '\n';
  return text;
}

}  // namespace velnor::platform
