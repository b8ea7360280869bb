#include "provider/shorten.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "text/unicode.h"

namespace quobrel::provider {
namespace {

constexpr std::string_view kEllipsis = "\u2026";
// Stands where units were dropped between two kept ones.
constexpr std::string_view kGap = " \u2026 ";
constexpr std::size_t kGapChars = 3;
// A partial entry pays for its joiner and its own closing "…".
constexpr std::size_t kEntryOverhead = 4;

std::size_t chars(std::string_view s) {
  return text::count_code_points(s);
}

// max_chars - (used + overhead), or 0 when that would be negative.
std::size_t room_after(std::size_t used, std::size_t overhead, std::size_t max_chars) {
  std::size_t spent = used + overhead;
  return spent >= max_chars ? 0 : max_chars - spent;
}

// A word like "NOTE:" or "IMPORTANT:": at least two uppercase characters before a final ":".
bool is_shouted_label(std::string_view word) {
  if (!word.ends_with(':')) return false;
  std::string_view lead = word.substr(0, word.size() - 1);
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < lead.size()) {
    if (!text::is_uppercase(text::decode_utf8(lead, pos))) return false;
    ++count;
  }
  return count >= 2;
}

double entry_priority(std::string_view text, const TextUnit& unit) {
  std::string_view head = text.substr(unit.start, unit.head_end - unit.start);
  std::string_view body = bullet_item_text(head).value_or(head);
  std::vector<std::string_view> words = text::split_white_space(body);
  // An entry that opens with a call or a brace is code-like detail, kept only when room is left.
  for (std::size_t k = 0; k < words.size() && k < 2; ++k) {
    if (words[k].find_first_of("({") != std::string_view::npos) return -1.0;
  }
  double bonus = std::any_of(words.begin(), words.end(), is_shouted_label) ? 1.0 : 0.0;
  return bonus + salience_ratio(head);
}

double unit_priority(std::string_view text, const TextUnit& unit) {
  if (unit.atomic) return -1.0;
  if (unit.list) return salience_ratio(render_list_group(*unit.list));
  if (unit.kind == UnitKind::Entry) return entry_priority(text, unit);
  return salience_ratio(unit.text_of(text));
}

// The label and as many leading items as fit in `room` with a closing ", …"; none when not even
// the first item fits.
std::optional<std::string> partial_list(const ListGroup& group, std::size_t room) {
  std::string out;
  if (group.label) {
    out.append(*group.label);
    out.push_back(' ');
  }
  std::size_t count = chars(out);
  bool any = false;
  for (std::string_view item : group.items) {
    if (any) count += 2;
    std::size_t item_chars = chars(item);
    if (count + item_chars + kGapChars > room) break;
    if (any) out.append(", ");
    out.append(item);
    count += item_chars;
    any = true;
  }
  if (!any) return std::nullopt;
  out.append(", ");
  out.append(kEllipsis);
  return out;
}

// The entry's first line, or as many of its first sentences as fit in `room`; none when not even
// the first sentence fits.
std::optional<std::string_view> partial_entry_head(std::string_view text, const TextUnit& unit,
                                                   std::size_t room) {
  if (room == 0) return std::nullopt;
  std::string_view head = text::trim_end(text.substr(unit.start, unit.head_end - unit.start));
  if (chars(head) <= room) return head;
  std::vector<std::size_t> bounds = text::sentence_boundaries(head);
  std::size_t total = 0;
  std::size_t taken = 0;
  for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
    std::size_t piece = chars(head.substr(bounds[k], bounds[k + 1] - bounds[k]));
    if (total + piece > room) break;
    total += piece;
    taken = bounds[k + 1];
  }
  std::string_view kept = text::trim_end(head.substr(0, taken));
  // A kept prefix of whitespace alone would render as a bare "…" standing for nothing.
  if (text::trim_start(kept).empty()) return std::nullopt;
  return kept;
}

std::vector<UnitPick> select_units(std::string_view text, const std::vector<TextUnit>& units,
                                   const std::vector<std::size_t>& costs, std::size_t max_chars) {
  std::vector<double> priorities(units.size());
  for (std::size_t i = 0; i < units.size(); ++i)
    priorities[i] = unit_priority(text, units[i]);
  std::vector<std::size_t> order;
  order.reserve(units.size());
  for (std::size_t i = 1; i < units.size(); ++i)
    order.push_back(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return priorities[a] > priorities[b]; });

  std::vector<UnitPick> picks(units.size());
  picks[0] = UnitPick::whole();
  std::size_t used = costs[0];
  for (std::size_t i : order) {
    // Every unit holds a character, so any pick costs at least a joiner and one character.
    if (used + kGapChars + 1 > max_chars) break;
    const TextUnit& unit = units[i];
    if (used + kGapChars + costs[i] <= max_chars) {
      picks[i] = UnitPick::whole();
      used += costs[i] + kGapChars;
    } else if (unit.list) {
      std::size_t room = room_after(used, kGapChars, max_chars);
      std::string compact = render_list_group(*unit.list);
      std::size_t compact_chars = chars(compact);
      if (compact_chars <= room) {
        picks[i] = UnitPick::partial(std::move(compact));
        used += compact_chars + kGapChars;
      } else if (std::optional<std::string> cut = partial_list(*unit.list, room)) {
        used += chars(*cut) + kGapChars;
        picks[i] = UnitPick::partial(std::move(*cut));
      }
    } else if (unit.kind == UnitKind::Entry) {
      std::size_t room = room_after(used, kEntryOverhead, max_chars);
      if (std::optional<std::string_view> kept = partial_entry_head(text, unit, room)) {
        used += chars(*kept) + kEntryOverhead;
        std::string rendering(*kept);
        rendering.append(kEllipsis);
        picks[i] = UnitPick::partial(std::move(rendering));
      }
    }
  }
  return picks;
}

std::string render_picks(std::string_view text, const std::vector<TextUnit>& units,
                         const std::vector<UnitPick>& picks) {
  std::string out;
  out.reserve(text.size());
  bool run_open = false;
  std::size_t run_start = 0;
  bool prev_emitted = false;
  // Whole units standing next to each other form one run, copied with the whitespace between.
  auto close_run = [&](std::size_t at) {
    out.append(text::trim_end(text.substr(run_start, at - run_start)));
    run_open = false;
  };
  auto join = [&] {
    if (!out.empty()) out.append(prev_emitted ? std::string_view(" ") : kGap);
  };
  for (std::size_t i = 0; i < units.size(); ++i) {
    const UnitPick& pick = picks[i];
    switch (pick.kind) {
      case UnitPick::Kind::Whole:
        if (!run_open) {
          join();
          run_open = true;
          run_start = units[i].start;
        }
        break;
      case UnitPick::Kind::Skip:
        if (run_open) close_run(units[i].start);
        break;
      case UnitPick::Kind::Partial:
        if (run_open) close_run(units[i].start);
        join();
        out.append(pick.rendering);
        break;
    }
    prev_emitted = pick.kind != UnitPick::Kind::Skip;
  }
  if (run_open) close_run(units.back().end);

  const UnitPick& last = picks.back();
  if (last.kind == UnitPick::Kind::Skip ||
      (last.kind == UnitPick::Kind::Partial && !last.rendering.ends_with(kEllipsis))) {
    out.append(kEllipsis);
  }
  return out;
}

// The longest run of leading pieces, as delimited by `bounds`, that stays within max_chars.
std::string_view fitting_prefix(std::string_view text, const std::vector<std::size_t>& bounds,
                                std::size_t max_chars) {
  std::size_t total = 0;
  std::size_t taken = 0;
  for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
    total += chars(text.substr(bounds[k], bounds[k + 1] - bounds[k]));
    if (total > max_chars) break;
    taken = bounds[k + 1];
  }
  return text.substr(0, taken);
}

// The longest run of whole leading lines, line feeds included, that stays within max_chars.
std::string_view fitting_lines(std::string_view text, std::size_t max_chars) {
  std::size_t total = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    total += chars(text.substr(pos, end - pos));
    if (total > max_chars) break;
    pos = end;
  }
  return text.substr(0, pos);
}

// A text whose first unit does not fit: whole lines, else word-boundary segments, else a plain
// character cut. A prefix of whitespace alone does not count as kept, or a text opening with blank
// lines before one long token would shrink to a bare "…" and lose all its content.
std::string cut_text(std::string_view text, std::size_t max_chars) {
  std::string_view prefix = fitting_lines(text, max_chars);
  if (text::trim(prefix).empty()) {
    prefix = fitting_prefix(text, text::word_boundaries(text), max_chars);
  }
  if (!text::trim(prefix).empty()) {
    std::string out(text::trim_end(prefix));
    out.append(kEllipsis);
    return out;
  }
  std::size_t end = 0;
  for (std::size_t n = 0; end < text.size() && n < max_chars; ++n) {
    text::decode_utf8(text, end);
  }
  std::string out(text.substr(0, end));
  out.append(kEllipsis);
  return out;
}

}  // namespace

double salience_ratio(std::string_view text) {
  std::vector<std::string_view> words = text::split_white_space(text);
  if (words.empty()) return 0.0;
  std::size_t salient = std::count_if(words.begin(), words.end(), is_salient_word);
  return static_cast<double>(salient) / static_cast<double>(words.size());
}

std::string render_list_group(const ListGroup& group) {
  std::string out;
  if (group.label) {
    out.append(*group.label);
    out.push_back(' ');
  }
  for (std::size_t k = 0; k < group.items.size(); ++k) {
    if (k > 0) out.append(", ");
    out.append(group.items[k]);
  }
  return out;
}

void shorten_text(std::string& text, std::size_t max_chars) {
  // Text that is not UTF-8 cannot be measured in characters; leaving it loses nothing.
  if (!text::is_valid_utf8(text)) return;
  if (chars(text) <= max_chars) return;

  std::vector<TextUnit> units = build_text_units(text);
  if (units.empty()) {
    text = cut_text(text, max_chars);
    return;
  }
  std::vector<std::size_t> costs;
  costs.reserve(units.size());
  for (const TextUnit& unit : units)
    costs.push_back(chars(text::trim_end(unit.text_of(text))));
  if (costs[0] > max_chars) {
    text = cut_text(text, max_chars);
    return;
  }
  std::vector<UnitPick> picks = select_units(text, units, costs, max_chars);
  text = render_picks(text, units, picks);
}

}  // namespace quobrel::provider
