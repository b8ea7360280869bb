#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

// Cutting a text into the units the text shortener chooses among: atomic blocks (code fences,
// tag blocks, indented runs), bullet entries, term lists and sentences.
//
// Offsets are UTF-8 byte offsets into the text; spans are half-open. Whitespace is the Unicode
// White_Space property; the words of a text are its maximal runs of non-whitespace. Every routine
// expects valid UTF-8 and is a pure function of its input. Units and list groups refer into the
// text (slices, offsets), which must outlive them.
namespace quobrel::provider {

// The terms of a term list, in order of first appearance, with its optional lead-in label.
struct ListGroup {
  std::vector<std::string_view> items;    // distinct byte for byte
  std::optional<std::string_view> label;  // trimmed; ends with ":"
};

enum class UnitKind {
  Plain,  // a sentence, an atomic block or a term list
  Entry,  // a bullet entry or a lone term item with its continuation lines
};

struct TextUnit {
  UnitKind kind = UnitKind::Plain;
  // Entry only: the offset just past the entry's first line, its line feed included.
  std::size_t head_end = 0;
  std::optional<ListGroup> list;  // present only on a term-list unit
  std::size_t start = 0;
  std::size_t end = 0;
  bool atomic = false;

  std::string_view text_of(std::string_view text) const { return text.substr(start, end - start); }
};

// A half-open byte span.
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

// The units of a whole text in text order: they do not overlap, each holds a non-whitespace
// character, and only whitespace lies outside them. Empty exactly when the text is blank.
std::vector<TextUnit> build_text_units(std::string_view text);

// The smallest indentation (space 1, tab 4, leading run only) over the non-blank lines; 0 when
// there are none.
std::size_t common_indent(std::string_view text);

// Code fences and tag blocks, whole lines, in text order; a block left open runs to the end.
std::vector<Span> find_atomic_blocks(std::string_view text);

// Appends the units of the prose span [start, end), which must begin at a line start.
void segment_span(std::string_view text, std::size_t start, std::size_t end,
                  std::size_t base_indent, std::vector<TextUnit>& units);

// Appends one sentence unit per non-blank sentence piece of [start, end).
void push_sentence_units(std::string_view text, std::size_t start, std::size_t end,
                         std::vector<TextUnit>& units);

// The text after a bullet marker ("*", "-", "–", "•", or digits followed by "." or ")") and a
// space or tab, trimmed (possibly empty); none when the line is no bullet line.
std::optional<std::string_view> bullet_item_text(std::string_view line);

// The identifier-like lead term of a bullet item (its text before "(", ":" or "—"), or none.
std::optional<std::string_view> list_item_term(std::string_view line);

// Whether a word looks like an identifier, a number or a code reference.
bool is_salient_word(std::string_view word);

}  // namespace quobrel::provider
