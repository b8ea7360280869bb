/*
 * Cuts a text into units in text order. build_text_units first finds code fences and tag blocks
 * with a line-by-line state machine and emits each one as an atomic unit. It hands the prose
 * between those blocks to segment_span. SpanSegmenter walks the lines of one prose span and
 * recognizes three structures: term lists (with an optional label line), runs indented at least
 * two columns deeper than the text's common indentation, and bullet entries. Text between
 * recognized structures is flushed as sentence units through push_sentence_units, and prev_end_
 * tracks the end of the last emitted unit so units never overlap.
 */
#include "provider/text_units.h"

#include <unordered_set>
#include <utility>

#include "text/seeded_hash.h"
#include "text/unicode.h"

namespace quobrel::provider {
namespace {

std::string_view slice(std::string_view text, Span s) {
  return text.substr(s.start, s.end - s.start);
}

// The lines of [start, end): cut after every line feed, each keeping its line feed; a final piece
// without one counts when it is not empty.
std::vector<Span> lines_in(std::string_view text, std::size_t start, std::size_t end) {
  std::vector<Span> lines;
  std::size_t pos = start;
  while (pos < end) {
    std::size_t nl = text.find('\n', pos);
    // A line feed at or past end does not cut, so the last piece stops at end; for "ab\ncd" over
    // [0, 5) the result is {0, 3} and {3, 5}.
    std::size_t line_end = (nl == std::string_view::npos || nl >= end) ? end : nl + 1;
    lines.push_back({pos, line_end});
    pos = line_end;
  }
  return lines;
}

bool is_blank(std::string_view line) {
  return text::trim(line).empty();
}

// Leading spaces count 1 and tabs 4; any other character ends the run.
std::size_t indentation(std::string_view line) {
  std::size_t width = 0;
  for (char c : line) {
    if (c == ' ') {
      width += 1;
    } else if (c == '\t') {
      width += 4;
    } else {
      break;
    }
  }
  return width;
}

// The fence character of a trimmed line: "`" or "~" when the line begins with three or more.
char fence_char(std::string_view trimmed) {
  // Checking the size first keeps indexes 1 and 2 in range; 0 means no fence, which callers test
  // with fc != 0.
  if (trimmed.size() < 3) return 0;
  char c = trimmed[0];
  if (c != '`' && c != '~') return 0;
  return (trimmed[1] == c && trimmed[2] == c) ? c : 0;
}

bool is_tag_name_char(char32_t cp) {
  return cp == '-' || cp == '_' || text::is_alphanumeric(cp);
}

// The name of a trimmed opening tag line "<name>", or none.
std::optional<std::string_view> opening_tag_name(std::string_view trimmed) {
  // A size of at least 3 rules out "<>" with an empty name; the loop relies on decode_utf8 moving
  // pos past each code point, and any code point other than an alphanumeric, "-" or "_" rejects
  // the line, so "<a b>" and "<a/>" are no opening tags.
  if (trimmed.size() < 3 || trimmed.front() != '<' || trimmed.back() != '>') return std::nullopt;
  std::string_view name = trimmed.substr(1, trimmed.size() - 2);
  std::size_t pos = 0;
  while (pos < name.size()) {
    if (!is_tag_name_char(text::decode_utf8(name, pos))) return std::nullopt;
  }
  return name;
}

bool is_closing_tag(std::string_view trimmed, std::string_view name) {
  // The exact length name + 3 covers "</" and ">", so "</name>" matches but "</name >" or
  // "</names>" does not.
  return trimmed.size() == name.size() + 3 && trimmed.substr(0, 2) == "</" &&
         trimmed.substr(2, name.size()) == name && trimmed.back() == '>';
}

// A backtick, an underscore or "::" marks code.
bool has_code_mark(std::string_view word) {
  for (std::size_t k = 0; k < word.size(); ++k) {
    char c = word[k];
    // A lone ":" is no mark; k + 1 < size keeps the look-ahead in range.
    if (c == '`' || c == '_' || (c == ':' && k + 1 < word.size() && word[k + 1] == ':')) {
      return true;
    }
  }
  return false;
}

bool has_alphanumeric(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (text::is_alphanumeric(text::decode_utf8(s, pos))) return true;
  }
  return false;
}

// The digit, camel-case and inner-hyphen tests of the salient-word rule.
bool has_identifier_shape(std::string_view w) {
  bool has_lower = false;
  bool upper_after_first = false;
  bool inner_hyphen = false;
  bool prev_alnum = false;
  bool dash_after_alnum = false;  // the previous character is a "-" preceded by an alphanumeric
  bool first = true;
  std::size_t pos = 0;
  while (pos < w.size()) {
    char32_t cp = text::decode_utf8(w, pos);
    // Any ASCII digit decides at once, e.g. "v2".
    if (cp >= '0' && cp <= '9') return true;
    if (text::is_lowercase(cp)) has_lower = true;
    // An uppercase code point after the first, together with a lowercase one anywhere, is camel
    // case: "fooBar" and "FooBar" pass, "Foo" and "ABC" do not.
    if (!first && text::is_uppercase(cp)) upper_after_first = true;
    bool alnum = text::is_alphanumeric(cp);
    if (dash_after_alnum && alnum) inner_hyphen = true;
    // Only a "-" directly after an alphanumeric arms the test, so "a-b" passes while "-b", "a-"
    // and "a--b" do not.
    dash_after_alnum = cp == '-' && prev_alnum;
    prev_alnum = alnum;
    first = false;
  }
  return (has_lower && upper_after_first) || inner_hyphen;
}

}  // namespace

bool is_salient_word(std::string_view word) {
  // Code marks are tested on the raw word, trailing comma included.
  if (has_code_mark(word)) return true;
  std::string_view rest = word;
  if (!rest.empty() && rest.back() == ',') {
    rest.remove_suffix(1);
    // A trailing comma marks an item of an enumeration, which is salient whatever its shape.
    if (has_alphanumeric(rest)) return true;
  }
  // Otherwise the comma-stripped word must pass the shape tests: "word," is salient, "word" is
  // not.
  return has_identifier_shape(rest);
}

std::optional<std::string_view> bullet_item_text(std::string_view line) {
  std::string_view rest = text::trim_start(line);
  if (rest.empty()) return std::nullopt;
  std::size_t marker = 0;
  if (rest[0] == '*' || rest[0] == '-') {
    marker = 1;
  } else if (rest.starts_with("\u2013") || rest.starts_with("\u2022")) {
    marker = 3;
  } else {
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
      ++digits;
    // Digits need a following "." or ")": "12. x" gives marker 3, while "12" or "12x" is no
    // bullet.
    if (digits == 0 || digits >= rest.size() || (rest[digits] != '.' && rest[digits] != ')')) {
      return std::nullopt;
    }
    marker = digits + 1;
  }
  // The marker needs a following space or tab, so "-x" and "1.5" are no bullets and a bare "-"
  // fails the size test.
  if (marker >= rest.size() || (rest[marker] != ' ' && rest[marker] != '\t')) return std::nullopt;
  return text::trim(rest.substr(marker));
}

std::optional<std::string_view> list_item_term(std::string_view line) {
  std::optional<std::string_view> item = bullet_item_text(line);
  if (!item) return std::nullopt;
  std::string_view lead = *item;
  std::size_t cut = lead.find_first_of("(:");
  std::size_t dash = lead.find("\u2014");
  // The cut is the earliest of "(", ":" and the em dash; npos is the largest size_t, so a missing
  // mark never wins.
  if (dash < cut) cut = dash;
  if (cut != std::string_view::npos) lead = lead.substr(0, cut);
  lead = text::trim(lead);
  if (lead.empty()) return std::nullopt;
  // Every word of the lead must be salient: "`foo` (bar)" gives "`foo`", while "Some prose: x"
  // gives none, since "Some" has no identifier shape.
  for (std::string_view word : text::split_white_space(lead)) {
    if (!is_salient_word(word)) return std::nullopt;
  }
  return lead;
}

std::size_t common_indent(std::string_view text) {
  std::optional<std::size_t> smallest;
  for (Span s : lines_in(text, 0, text.size())) {
    std::string_view line = slice(text, s);
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Blank lines are skipped so they cannot pull the minimum down to 0.
    if (is_blank(line)) continue;
    std::size_t width = indentation(line);
    if (!smallest || width < *smallest) smallest = width;
  }
  return smallest.value_or(0);
}

std::vector<Span> find_atomic_blocks(std::string_view text) {
  enum class State { Outside, InFence, InTag };
  std::vector<Span> blocks;
  State state = State::Outside;
  char fence = 0;
  std::string_view tag;
  std::size_t block_start = 0;
  for (Span s : lines_in(text, 0, text.size())) {
    std::string_view trimmed = text::trim(slice(text, s));
    char fc = fence_char(trimmed);
    // The opening line is handled in Outside, so it can never close its own block; inside a block,
    // only the matching closer is looked for, so other fences and tags stay inside.
    switch (state) {
      case State::Outside:
        if (fc != 0) {
          state = State::InFence;
          fence = fc;
          block_start = s.start;
        } else if (auto name = opening_tag_name(trimmed)) {
          state = State::InTag;
          tag = *name;
          block_start = s.start;
        }
        break;
      case State::InFence:
        // Only the same fence character closes: "~~~" inside a "```" block does not.
        if (fc == fence) {
          blocks.push_back({block_start, s.end});
          state = State::Outside;
        }
        break;
      case State::InTag:
        if (is_closing_tag(trimmed, tag)) {
          blocks.push_back({block_start, s.end});
          state = State::Outside;
        }
        break;
    }
  }
  // An unclosed block runs to the end: "```\ncode" yields the single block [0, 8).
  if (state != State::Outside) blocks.push_back({block_start, text.size()});
  return blocks;
}

void push_sentence_units(std::string_view text, std::size_t start, std::size_t end,
                         std::vector<TextUnit>& units) {
  if (start >= end) return;
  std::string_view span = text.substr(start, end - start);
  // Empty or whitespace-only ranges add nothing, which keeps every unit holding a non-whitespace
  // character.
  if (text::trim(span).empty()) return;
  std::vector<std::size_t> bounds = text::sentence_boundaries(span);
  for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
    std::string_view piece = span.substr(bounds[k], bounds[k + 1] - bounds[k]);
    if (text::trim(piece).empty()) continue;
    TextUnit unit;
    // Consecutive boundaries delimit one piece each; adding start maps them back to offsets in the
    // whole text.
    unit.start = start + bounds[k];
    unit.end = start + bounds[k + 1];
    units.push_back(std::move(unit));
  }
}

namespace {

// The walk over the lines of one prose span.
class SpanSegmenter {
 public:
  // threshold_ is two columns over the common indentation, so with base 0 a line indented by two
  // spaces or one tab qualifies; prev_end_ starts at the span start so prose before the first
  // structure becomes sentences.
  SpanSegmenter(std::string_view text, std::size_t start, std::size_t end, std::size_t base_indent,
                std::vector<TextUnit>& units)
      : text_(text),
        end_(end),
        threshold_(base_indent + 2),
        prev_end_(start),
        lines_(lines_in(text, start, end)),
        units_(units) {}

  void run() {
    std::size_t i = 0;
    while (i < lines_.size())
      i = step(i);
    // Prose after the last structure is flushed only here, so run must finish for the span to be
    // fully covered.
    push_sentence_units(text_, prev_end_, end_, units_);
  }

 private:
  std::string_view line(std::size_t i) const { return slice(text_, lines_[i]); }

  // The text before a unit becomes sentences of its own, so no sentence crosses a structure.
  void emit(TextUnit unit) {
    push_sentence_units(text_, prev_end_, unit.start, units_);
    prev_end_ = unit.end;
    units_.push_back(std::move(unit));
  }

  // Examines line i and returns the index of the next line to examine.
  std::size_t step(std::size_t i) {
    std::string_view current = line(i);
    // An unlabelled group starts at its own first term line.
    if (list_item_term(current)) return collect_terms(i, std::nullopt, lines_[i].start);

    std::string_view head = text::trim_end(current);
    // A line ending in ":" right before a term line becomes the group's label instead of prose.
    if (!head.empty() && head.back() == ':' && i + 1 < lines_.size() &&
        list_item_term(line(i + 1))) {
      // The label is the line's last sentence; what comes before it stays prose.
      std::vector<std::size_t> bounds = text::sentence_boundaries(current);
      std::size_t offset = 0;
      // offset ends as the start of the last non-blank piece, or 0 if there is none; if "Intro.
      // Options:" splits after "Intro. ", the label is "Options:" and the group starts there.
      for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
        if (!text::trim(current.substr(bounds[k], bounds[k + 1] - bounds[k])).empty()) {
          offset = bounds[k];
        }
      }
      return collect_terms(i + 1, text::trim(current.substr(offset)), lines_[i].start + offset);
    }

    // An indented run needs at least one later non-blank line at the threshold; blank lines inside
    // are skipped, while a shallower line or a term line ends it, and trailing blank lines stay
    // outside.
    if (!is_blank(current) && indentation(current) >= threshold_ && i + 1 < lines_.size()) {
      std::size_t last = i;
      for (std::size_t j = i + 1; j < lines_.size(); ++j) {
        std::string_view l = line(j);
        if (is_blank(l)) continue;
        if (indentation(l) < threshold_ || list_item_term(l)) break;
        last = j;
      }
      // A single indented line is no block and falls through to the bullet test.
      if (last > i) {
        TextUnit unit;
        unit.start = lines_[i].start;
        unit.end = lines_[last].end;
        unit.atomic = true;
        emit(std::move(unit));
        return last + 1;
      }
    }

    // head_end lets an entry's first line be told apart from its continuation lines.
    if (bullet_item_text(current)) {
      std::size_t last = continuation_end(i);
      TextUnit unit;
      unit.kind = UnitKind::Entry;
      unit.head_end = lines_[i].end;
      unit.start = lines_[i].start;
      unit.end = lines_[last].end;
      emit(std::move(unit));
      return last + 1;
    }
    // Plain lines stay uncovered until the next emit or the end of run turns them into sentences.
    return i + 1;
  }

  // The last of line i's continuation lines (non-blank lines without bullet text), or i.
  std::size_t continuation_end(std::size_t i) const {
    std::size_t last = i;
    // A blank line or any bullet line ends the run, so a following term line never counts as a
    // continuation.
    while (last + 1 < lines_.size() && !is_blank(line(last + 1)) &&
           !bullet_item_text(line(last + 1))) {
      ++last;
    }
    return last;
  }

  std::size_t collect_terms(std::size_t first, std::optional<std::string_view> label,
                            std::size_t group_start) {
    ListGroup group;
    group.label = label;
    // seen holds views into the text, so duplicates are matched byte for byte and kept once.
    std::unordered_set<std::string_view, SeededHash> seen;
    std::size_t counted = 0;
    std::size_t k = first;
    while (k < lines_.size()) {
      std::optional<std::string_view> term = list_item_term(line(k));
      if (!term) break;
      if (seen.insert(*term).second) group.items.push_back(*term);
      ++counted;
      k = continuation_end(k) + 1;
    }
    // The caller checked that line first is a term, so k is past first and last is at least first.
    std::size_t last = k - 1;
    TextUnit unit;
    unit.end = lines_[last].end;
    // The count of term lines decides, not the number of distinct items: "- foo\n- foo" is still a
    // group with one item.
    if (counted >= 2) {
      unit.list = std::move(group);
      unit.start = group_start;
    } else {
      // A lone item is an ordinary entry; a label line before it stays prose.
      unit.kind = UnitKind::Entry;
      unit.head_end = lines_[first].end;
      unit.start = lines_[first].start;
    }
    emit(std::move(unit));
    return k;
  }

  std::string_view text_;
  std::size_t end_;
  std::size_t threshold_;
  std::size_t prev_end_;
  std::vector<Span> lines_;
  std::vector<TextUnit>& units_;
};

}  // namespace

void segment_span(std::string_view text, std::size_t start, std::size_t end,
                  std::size_t base_indent, std::vector<TextUnit>& units) {
  SpanSegmenter(text, start, end, base_indent, units).run();
}

std::vector<TextUnit> build_text_units(std::string_view text) {
  std::vector<TextUnit> units;
  // The indentation is measured once over the whole text, blocks included, so every prose span
  // shares one threshold.
  std::size_t base_indent = common_indent(text);
  std::size_t prev_end = 0;
  for (Span block : find_atomic_blocks(text)) {
    // Blocks cover whole lines, so each prose span begins at a line start as segment_span
    // requires.
    segment_span(text, prev_end, block.start, base_indent, units);
    TextUnit unit;
    unit.start = block.start;
    unit.end = block.end;
    unit.atomic = true;
    units.push_back(std::move(unit));
    prev_end = block.end;
  }
  segment_span(text, prev_end, text.size(), base_indent, units);
  return units;
}

}  // namespace quobrel::provider
