#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "provider/text_units.h"

// Fitting a text (a tool description, say) into a character budget by keeping its first unit and
// the most salient further units that still fit, in text order.
namespace quobrel::provider {

// What the shortener does with one unit.
struct UnitPick {
  enum class Kind { Skip, Whole, Partial };

  Kind kind = Kind::Skip;
  std::string rendering;  // Partial only: the unit's shorter rendering

  static UnitPick skip() { return {}; }
  static UnitPick whole() { return {Kind::Whole, {}}; }
  static UnitPick partial(std::string rendering) { return {Kind::Partial, std::move(rendering)}; }
};

// The share of whitespace-separated words of `text` that are salient; 0.0 without words.
double salience_ratio(std::string_view text);

// "label item, item, ..." (the label and its space only when there is one).
std::string render_list_group(const ListGroup& group);

// Replaces `text` by a form of at most `max_chars` code points, not counting a final "…" nor the
// original whitespace copied between adjacent kept units. A text already within the budget, and
// any text that is not valid UTF-8, is left byte for byte. Deterministic; never fails.
void shorten_text(std::string& text, std::size_t max_chars);

}  // namespace quobrel::provider
