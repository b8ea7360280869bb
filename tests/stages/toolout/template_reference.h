#pragma once

// The template folding of an earlier, simpler build, kept as the oracle the current one is
// compared with: every line templated by the pattern engine and held as its own strings.
#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "stages/shared/line_patterns.h"
#include "stages/toolout/minhash.h"
#include "stages/toolout/template.h"
#include "stages/toolout/value_runs.h"
#include "text/seeded_hash.h"
#include "text/unicode.h"

namespace quobrel::reference {

constexpr std::string_view SLOT = "{}";
constexpr std::size_t MIN_FOLD_LINES = 3;
constexpr std::size_t CONSENSUS_SAMPLE = 10;

inline bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// "{template} [×{count}: {summary}]".
inline std::string fold_line(std::string_view template_text, std::size_t count,
                             std::string_view summary) {
  std::string out;
  out.reserve(template_text.size() + summary.size() + 16);
  out += template_text;
  out += ' ';
  out += FOLD_MARK;
  out += std::to_string(count);
  out += ": ";
  out += summary;
  out += ']';
  return out;
}

inline std::string join_lines(const std::vector<std::string_view>& lines) {
  std::size_t size = 0;
  for (std::string_view line : lines)
    size += line.size() + 1;
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// A line's template when it may take part in folding: not when it holds "{}" (a literal slot
// would be misread in the fold line) or when the pattern engine gave up on it.
inline std::optional<LineTemplate> foldable_template(std::string_view line) {
  if (contains(line, SLOT)) return std::nullopt;
  auto t = line_template_by_pattern(line);
  if (!t.ok()) return std::nullopt;
  return std::move(t).value();
}

struct SeededKeyHash {
  std::size_t operator()(const ShapeKey& key) const noexcept {
    char bytes[sizeof key.token_count + sizeof key.points];
    std::memcpy(bytes, &key.token_count, sizeof key.token_count);
    std::memcpy(bytes + sizeof key.token_count, key.points.data(), sizeof key.points);
    return seeded_hash(std::string_view(bytes, sizeof bytes));
  }
};

// A line of the text between the passes: its text and, for a line that may join a pass-B
// bucket, its template.
struct PassLine {
  std::string_view text;
  const LineTemplate* tmpl = nullptr;
};

// Whether some slot holds a digit or a variable token on at least half of the rows.
inline bool digit_rule(const ValueRows& rows) {
  if (rows.empty()) return false;
  for (std::size_t slot = 0; slot < rows.front().size(); ++slot) {
    std::size_t digit_like = 0;
    for (const auto& row : rows) {
      const std::string& value = row[slot];
      if (value.empty()) continue;
      bool like =
          std::any_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (!like) {
        auto found = variable_token_re().is_match(value);
        like = found.ok() && *found;
      }
      if (like) ++digit_like;
    }
    if (2 * digit_like >= rows.size()) return true;
  }
  return false;
}

// Whether the consensus with these values put back gives exactly the line's tokens.
inline bool gives_back(const std::vector<std::string_view>& pieces,
                       const std::vector<std::string>& values,
                       const std::vector<std::string_view>& tokens) {
  std::size_t t = 0;
  std::size_t v = 0;
  for (std::string_view piece : pieces) {
    if (piece == SLOT) {
      for (std::string_view value_token : text::split_white_space(values[v++])) {
        if (t == tokens.size() || tokens[t] != value_token) return false;
        ++t;
      }
    } else {
      if (t == tokens.size() || tokens[t] != piece) return false;
      ++t;
    }
  }
  return t == tokens.size();
}

// The pieces of a template, split at single spaces, with for each slot its anchor: the next
// piece that is not a slot, if any. Made once per template, so that reading the values of many
// lines costs each line its own length only.
struct TemplatePieces {
  std::vector<std::string_view> pieces;
  std::vector<std::optional<std::string_view>> anchors;  // per piece; set for slots only
  std::size_t literals = 0;
};

inline TemplatePieces template_pieces(std::string_view consensus) {
  TemplatePieces t;
  std::size_t start = 0;
  while (start <= consensus.size()) {
    std::size_t end = consensus.find(' ', start);
    if (end == std::string_view::npos) end = consensus.size();
    if (end > start) t.pieces.push_back(consensus.substr(start, end - start));
    start = end + 1;
  }
  t.anchors.resize(t.pieces.size());
  std::optional<std::string_view> next_literal;
  for (std::size_t i = t.pieces.size(); i-- > 0;) {
    if (t.pieces[i] == SLOT) {
      t.anchors[i] = next_literal;
    } else {
      next_literal = t.pieces[i];
      ++t.literals;
    }
  }
  return t;
}

inline std::vector<std::string> slot_values(const TemplatePieces& t,
                                            const std::vector<std::string_view>& tokens) {
  std::vector<std::string> values;
  std::size_t cursor = 0;
  for (std::size_t i = 0; i < t.pieces.size(); ++i) {
    if (t.pieces[i] != SLOT) {
      if (cursor < tokens.size() && tokens[cursor] == t.pieces[i]) ++cursor;
      continue;
    }
    const std::optional<std::string_view>& anchor = t.anchors[i];
    std::string value;
    while (cursor < tokens.size() && !(anchor && tokens[cursor] == *anchor)) {
      if (!value.empty()) value += ' ';
      value += tokens[cursor++];
    }
    values.push_back(std::move(value));
  }
  return values;
}

inline FoldResult reference_fold_templates(std::string_view text, TelemetryTarget telemetry) {
  const std::vector<std::string_view> lines = text_lines(text);
  if (lines.size() < MIN_FOLD_LINES) return {std::string(text), false};

  // Pass A: runs of consecutive lines with one template.
  std::vector<std::optional<LineTemplate>> templates;
  templates.reserve(lines.size());
  for (std::string_view line : lines)
    templates.push_back(foldable_template(line));
  std::deque<std::string> made;  // fold lines; a deque keeps views into them valid
  std::vector<PassLine> after_a;
  after_a.reserve(lines.size());
  bool folded_a = false;
  for (std::size_t i = 0; i < lines.size();) {
    if (!templates[i]) {
      after_a.push_back({lines[i], nullptr});
      ++i;
      continue;
    }
    const std::string& shared = templates[i]->template_;
    std::size_t end = i + 1;
    while (end < lines.size() && templates[end] && templates[end]->template_ == shared)
      ++end;
    const std::size_t run = end - i;
    bool replaced = false;
    if (run >= MIN_FOLD_LINES && contains(shared, SLOT)) {
      ValueRows rows;
      rows.reserve(run);
      for (std::size_t k = i; k < end; ++k)
        rows.push_back(templates[k]->values);
      std::string line = fold_line(shared, run, fold_value_runs(rows, telemetry));
      std::size_t cost = 0;
      for (std::size_t k = i; k < end; ++k)
        cost += lines[k].size() + 1;
      if (line.size() < cost) {
        made.push_back(std::move(line));
        after_a.push_back({made.back(), nullptr});
        folded_a = replaced = true;
      }
    }
    if (!replaced) {
      for (std::size_t k = i; k < end; ++k)
        after_a.push_back({lines[k], &*templates[k]});
    }
    i = end;
  }
  std::vector<std::string_view> a_lines;
  a_lines.reserve(after_a.size());
  for (const PassLine& line : after_a)
    a_lines.push_back(line.text);
  if (after_a.size() < MIN_FOLD_LINES) return {join_lines(a_lines), folded_a};

  // Pass B: buckets by shape key, in order of their first line.
  std::unordered_map<ShapeKey, std::size_t, SeededKeyHash> bucket_of;
  std::vector<std::size_t> first_line;  // per bucket
  std::vector<std::size_t> line_bucket(after_a.size(), std::numeric_limits<std::size_t>::max());
  for (std::size_t i = 0; i < after_a.size(); ++i) {
    const PassLine& line = after_a[i];
    if (line.tmpl == nullptr || is_blank_line(line.text) || contains(line.text, FOLD_MARK)) {
      continue;
    }
    auto [it, added] = bucket_of.try_emplace(shape_key(line.text), first_line.size());
    if (added) first_line.push_back(i);
    line_bucket[i] = it->second;
  }
  if (first_line.empty()) return {join_lines(a_lines), folded_a};

  std::vector<MinHashSignature> signatures;
  signatures.reserve(first_line.size());
  const MinHasher& hasher = MinHasher::standard();
  for (std::size_t first : first_line)
    signatures.push_back(hasher.sign(text::split_white_space(after_a[first].tmpl->template_)));
  const std::vector<std::size_t> roots = cluster_signatures(signatures);

  // Clusters in order of their smallest bucket, their lines in line order.
  std::vector<std::vector<std::size_t>> cluster_lines(first_line.size());
  for (std::size_t i = 0; i < after_a.size(); ++i) {
    if (line_bucket[i] != std::numeric_limits<std::size_t>::max()) {
      cluster_lines[roots[line_bucket[i]]].push_back(i);
    }
  }
  std::vector<std::optional<std::string_view>> replacement(after_a.size());
  std::vector<bool> removed(after_a.size(), false);
  bool folded_b = false;
  for (const std::vector<std::size_t>& cluster : cluster_lines) {
    if (cluster.size() < MIN_FOLD_LINES) continue;
    std::vector<std::vector<std::string_view>> tokens;
    tokens.reserve(cluster.size());
    for (std::size_t i : cluster)
      tokens.push_back(text::split_white_space(after_a[i].text));
    const std::vector<std::vector<std::string_view>> sample(
        tokens.begin(),
        tokens.begin() + static_cast<std::ptrdiff_t>(std::min(CONSENSUS_SAMPLE, tokens.size())));
    const std::string consensus = consensus_template(sample);
    if (!contains(consensus, SLOT)) continue;
    const TemplatePieces pieces = template_pieces(consensus);
    // Only lines the fold line tells truly: consensus and values give back their tokens. A line
    // with fewer tokens than the consensus has literals cannot; it is passed over before its
    // values are read, so a long consensus costs only the lines long enough for it.
    std::vector<std::size_t> members;
    ValueRows rows;
    for (std::size_t k = 0; k < cluster.size(); ++k) {
      if (tokens[k].size() < pieces.literals) continue;
      std::vector<std::string> values = slot_values(pieces, tokens[k]);
      if (!gives_back(pieces.pieces, values, tokens[k])) continue;
      members.push_back(cluster[k]);
      rows.push_back(std::move(values));
    }
    if (members.size() < MIN_FOLD_LINES || !digit_rule(rows)) continue;
    std::string line = fold_line(consensus, members.size(), fold_value_runs(rows, telemetry));
    std::size_t cost = 0;
    for (std::size_t i : members)
      cost += after_a[i].text.size() + 1;
    if (line.size() >= cost) continue;
    made.push_back(std::move(line));
    replacement[members.front()] = made.back();
    for (std::size_t k = 1; k < members.size(); ++k)
      removed[members[k]] = true;
    folded_b = true;
  }
  if (!folded_b) return {join_lines(a_lines), folded_a};
  std::vector<std::string_view> b_lines;
  b_lines.reserve(after_a.size());
  for (std::size_t i = 0; i < after_a.size(); ++i) {
    if (removed[i]) continue;
    b_lines.push_back(replacement[i] ? *replacement[i] : after_a[i].text);
  }
  return {join_lines(b_lines), true};
}

}  // namespace quobrel::reference
