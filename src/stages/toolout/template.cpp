#include "stages/toolout/template.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

#include "stages/shared/line_patterns.h"
#include "text/seeded_hash.h"
#include "text/unicode.h"

namespace quobrel {
namespace {

constexpr std::string_view SLOT = "{}";
constexpr std::size_t MIN_FOLD_LINES = 3;
constexpr std::size_t CONSENSUS_SAMPLE = 10;

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// "{template} [×{count}: {summary}]".
std::string fold_line(std::string_view template_text, std::size_t count, std::string_view summary) {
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

std::string join_lines(const std::vector<std::string_view>& lines) {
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
std::optional<LineTemplate> foldable_template(std::string_view line) {
  if (contains(line, SLOT)) return std::nullopt;
  auto t = line_template(line);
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

// Union-find over bucket numbers whose root is always the smallest member.
class UnionFind {
 public:
  explicit UnionFind(std::size_t n) : parent_(n) {
    for (std::size_t i = 0; i < n; ++i)
      parent_[i] = i;
  }
  std::size_t find(std::size_t x) {
    while (parent_[x] != x) {
      parent_[x] = parent_[parent_[x]];
      x = parent_[x];
    }
    return x;
  }
  std::size_t unite(std::size_t a, std::size_t b) {
    a = find(a);
    b = find(b);
    if (a > b) std::swap(a, b);
    parent_[b] = a;
    return a;
  }

 private:
  std::vector<std::size_t> parent_;
};

constexpr std::size_t BANDS = 7;
constexpr std::array<std::size_t, BANDS + 1> BAND_START = {0, 9, 18, 27, 36, 45, 54, 64};

// A hash of one band of a signature. Equal bands hash equal; bands that collide only make a pair
// a candidate that verification then rejects. Fixed, not keyed per process: the order in which
// groups are met decides which pairs a spent budget leaves out, and that must not vary by run.
std::uint64_t band_hash(const MinHashSignature& signature, std::size_t band) {
  std::uint64_t h = 0x6A09E667F3BCC908ULL ^ (band * 0x9E3779B97F4A7C15ULL);
  for (std::size_t i = BAND_START[band]; i < BAND_START[band + 1]; ++i) {
    h = (h ^ signature[i]) * 0xFF51AFD7ED558CCDULL;
    h ^= h >> 29;
  }
  return h;
}

// A line of the text between the passes: its text and, for a line that may join a pass-B
// bucket, its template.
struct PassLine {
  std::string_view text;
  const LineTemplate* tmpl = nullptr;
};

// Whether some slot holds a digit or a variable token on at least half of the rows.
bool digit_rule(const ValueRows& rows) {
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
bool gives_back(const std::vector<std::string_view>& pieces, const std::vector<std::string>& values,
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

TemplatePieces template_pieces(std::string_view consensus) {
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

std::vector<std::string> slot_values(const TemplatePieces& t,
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

}  // namespace

ShapeKey shape_key(std::string_view line) {
  ShapeKey key;
  std::size_t chars = 0;
  bool in_token = false;
  for (std::size_t pos = 0; pos < line.size();) {
    const bool space = text::is_white_space(text::decode_utf8(line, pos));
    if (!space && !in_token) ++key.token_count;
    in_token = !space;
    ++chars;
  }
  if (chars == 0) return key;
  const std::size_t last = chars - 1;
  const std::array<std::size_t, 5> at = {0, last / 4, 2 * last / 4, 3 * last / 4, last};
  std::size_t index = 0;
  std::size_t next = 0;
  for (std::size_t pos = 0; pos < line.size() && next < at.size(); ++index) {
    const char32_t cp = text::decode_utf8(line, pos);
    while (next < at.size() && at[next] == index)
      key.points[next++] = cp;
  }
  return key;
}

std::string consensus_template(const std::vector<std::vector<std::string_view>>& sample) {
  const std::size_t threshold = std::max<std::size_t>(1, (sample.size() + 1) / 2);
  std::size_t width = 0;
  for (const auto& tokens : sample)
    width = std::max(width, tokens.size());
  std::string out;
  bool last_slot = false;
  std::vector<std::pair<std::string_view, std::size_t>> counts;
  for (std::size_t p = 0; p < width; ++p) {
    counts.clear();
    for (const auto& tokens : sample) {
      if (p >= tokens.size()) continue;
      auto it = std::find_if(counts.begin(), counts.end(),
                             [&](const auto& c) { return c.first == tokens[p]; });
      if (it == counts.end()) {
        counts.emplace_back(tokens[p], 1);
      } else {
        ++it->second;
      }
    }
    std::size_t best = 0;
    std::size_t at_best = 0;
    std::string_view token;
    for (const auto& [t, n] : counts) {
      if (n > best) {
        best = n;
        at_best = 1;
        token = t;
      } else if (n == best) {
        ++at_best;
      }
    }
    const bool literal = best >= threshold && at_best == 1;
    if (!literal && last_slot) continue;
    if (!out.empty()) out += ' ';
    out += literal ? token : SLOT;
    last_slot = !literal;
  }
  return out;
}

std::vector<std::string> extract_slot_values(std::string_view consensus, std::string_view line) {
  return slot_values(template_pieces(consensus), text::split_white_space(line));
}

std::vector<std::size_t> cluster_signatures(const std::vector<MinHashSignature>& signatures) {
  const std::size_t n = signatures.size();
  UnionFind sets(n);
  const std::size_t budget = VERIFIED_PAIRS_PER_BUCKET * n + VERIFIED_PAIRS_FLOOR;
  std::size_t verified = 0;
  // Within one group of buckets sharing a band: its members so far, split by the cluster they
  // belonged to when added, so that a cluster already joined is passed over at once. Entries are
  // reused from group to group.
  struct Entry {
    std::size_t root = 0;
    std::vector<std::size_t> members;
  };
  std::vector<Entry> entries;
  auto all_roots = [&] {
    std::vector<std::size_t> roots(n);
    for (std::size_t i = 0; i < n; ++i)
      roots[i] = sets.find(i);
    return roots;
  };
  std::vector<std::pair<std::uint64_t, std::size_t>> keyed(n);
  for (std::size_t band = 0; band < BANDS; ++band) {
    for (std::size_t i = 0; i < n; ++i)
      keyed[i] = {band_hash(signatures[i], band), i};
    std::sort(keyed.begin(), keyed.end());
    for (std::size_t start = 0; start < n;) {
      std::size_t end = start + 1;
      while (end < n && keyed[end].first == keyed[start].first)
        ++end;
      if (end - start < 2) {
        start = end;
        continue;
      }
      std::size_t active = 0;
      for (std::size_t k = start; k < end; ++k) {
        const std::size_t j = keyed[k].second;
        std::size_t root = sets.find(j);
        for (std::size_t e = 0; e < active; ++e) {
          Entry& entry = entries[e];
          entry.root = sets.find(entry.root);
          if (entry.root == root) continue;
          for (std::size_t m : entry.members) {
            if (verified == budget) return all_roots();
            ++verified;
            if (equal_positions(signatures[m], signatures[j]) >= MIN_EQUAL_POSITIONS) {
              root = entry.root = sets.unite(entry.root, j);
              break;
            }
          }
        }
        // Entries that j's joins made one cluster merge; j joins its cluster's entry.
        std::optional<std::size_t> own;
        for (std::size_t e = 0; e < active;) {
          if (sets.find(entries[e].root) != root) {
            ++e;
            continue;
          }
          entries[e].root = root;
          if (!own) {
            own = e++;
            continue;
          }
          std::vector<std::size_t>& keep = entries[*own].members;
          std::vector<std::size_t>& other = entries[e].members;
          if (keep.size() < other.size()) keep.swap(other);
          keep.insert(keep.end(), other.begin(), other.end());
          other.clear();
          std::swap(entries[e], entries[--active]);
        }
        if (own) {
          entries[*own].members.push_back(j);
          continue;
        }
        if (active == entries.size()) entries.emplace_back();
        entries[active].root = root;
        entries[active].members.clear();
        entries[active].members.push_back(j);
        ++active;
      }
      for (std::size_t e = 0; e < active; ++e)
        entries[e].members.clear();
      start = end;
    }
  }
  return all_roots();
}

FoldResult fold_templates(std::string_view text, TelemetryTarget telemetry) {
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

}  // namespace quobrel
