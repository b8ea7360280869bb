#include "stages/tools/tool_mentions.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "text/unicode.h"

namespace quobrel {

namespace {

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

bool is_word_character(char32_t cp) {
  return cp == U'_' || text::is_alphabetic(cp) || text::is_numeric(cp);
}

// Whether the character that ends just before `pos` is a word character.
bool word_before(std::string_view s, std::size_t pos) {
  if (pos == 0) return false;
  std::size_t start = text::floor_char_boundary(s, pos - 1);
  return is_word_character(text::decode_utf8(s, start));
}

// Whether the character that starts at `pos` is a word character.
bool word_at(std::string_view s, std::size_t pos) {
  return pos < s.size() && is_word_character(text::decode_utf8(s, pos));
}

// An Aho-Corasick automaton over distinct names: one left-to-right pass over a text meets every
// occurrence of every name. Trying each name against each text instead costs names x texts,
// which a request with thousands of tools and messages turns into minutes.
class NameAutomaton {
 public:
  // `names`: distinct, non-empty, sorted ascending (byte order).
  explicit NameAutomaton(const std::vector<std::string_view>& names) {
    build_trie(names);
    link_failures();
  }

  // Sets found[k] for every name k mentioned in `text`; returns the number newly found.
  std::size_t scan(std::string_view text, const std::vector<std::string_view>& names,
                   std::vector<bool>& found, std::size_t still_missing) {
    std::size_t newly = 0;
    std::uint32_t state = 0;
    for (std::size_t i = 0; i < text.size() && newly < still_missing; ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      std::uint32_t next = child(state, c);
      while (next == NONE && state != 0) {
        state = fail_[state];
        next = child(state, c);
      }
      state = next == NONE ? 0 : next;
      std::uint32_t hit = name_[state] != NONE && !found[name_[state]]
                              ? state
                              : (output_[state] = first_unfound(output_[state], found));
      if (hit == NONE || word_at(text, i + 1)) continue;
      while (hit != NONE) {
        const std::uint32_t k = name_[hit];
        if (!word_before(text, i + 1 - names[k].size())) {
          found[k] = true;
          ++newly;
        }
        hit = output_[hit] = first_unfound(output_[hit], found);
      }
    }
    return newly;
  }

 private:
  std::uint32_t child(std::uint32_t node, unsigned char c) const {
    const auto begin = bytes_.begin() + first_edge_[node];
    const auto end = bytes_.begin() + first_edge_[node + 1];
    const auto it = std::lower_bound(begin, end, c);
    return it != end && *it == c ? targets_[static_cast<std::size_t>(it - bytes_.begin())] : NONE;
  }

  // The first node at or after `node` on an output chain whose name is still missing. Found
  // names are cut out of the chains as they are passed, so each is walked over a few times only.
  std::uint32_t first_unfound(std::uint32_t node, const std::vector<bool>& found) {
    std::uint32_t live = node;
    while (live != NONE && found[name_[live]])
      live = output_[live];
    while (node != live) {
      const std::uint32_t next = output_[node];
      output_[node] = live;
      node = next;
    }
    return live;
  }

  // Sorted names share their prefix with the name before them, so each new node hangs off that
  // name's path, and every node's children appear in ascending byte order.
  void build_trie(const std::vector<std::string_view>& names) {
    struct Edge {
      std::uint32_t parent;
      unsigned char byte;
      std::uint32_t target;
    };
    std::vector<Edge> edges;
    std::vector<std::uint32_t> path = {0};
    std::string_view previous;
    name_.assign(1, NONE);
    for (std::size_t k = 0; k < names.size(); ++k) {
      const std::string_view name = names[k];
      const std::size_t shared = static_cast<std::size_t>(
          std::mismatch(previous.begin(), previous.end(), name.begin(), name.end()).first -
          previous.begin());
      path.resize(shared + 1);
      for (std::size_t j = shared; j < name.size(); ++j) {
        const auto node = static_cast<std::uint32_t>(name_.size());
        edges.push_back({path[j], static_cast<unsigned char>(name[j]), node});
        path.push_back(node);
        name_.push_back(NONE);
      }
      name_[path[name.size()]] = static_cast<std::uint32_t>(k);
      previous = name;
    }
    // Edges grouped by parent, keeping their ascending bytes (a stable counting sort).
    const std::size_t nodes = name_.size();
    first_edge_.assign(nodes + 1, 0);
    for (const Edge& e : edges)
      ++first_edge_[e.parent + 1];
    for (std::size_t u = 0; u < nodes; ++u)
      first_edge_[u + 1] += first_edge_[u];
    bytes_.resize(edges.size());
    targets_.resize(edges.size());
    std::vector<std::uint32_t> fill(first_edge_.begin(), first_edge_.end() - 1);
    for (const Edge& e : edges) {
      bytes_[fill[e.parent]] = e.byte;
      targets_[fill[e.parent]++] = e.target;
    }
  }

  // Failure links (longest proper suffix that is a trie path) and output links (nearest node
  // on the failure chain that ends a name), in breadth-first order.
  void link_failures() {
    const std::size_t nodes = name_.size();
    fail_.assign(nodes, 0);
    output_.assign(nodes, NONE);
    std::vector<std::uint32_t> order = {0};
    order.reserve(nodes);
    for (std::size_t head = 0; head < order.size(); ++head) {
      const std::uint32_t u = order[head];
      for (std::uint32_t e = first_edge_[u]; e < first_edge_[u + 1]; ++e) {
        const unsigned char c = bytes_[e];
        const std::uint32_t v = targets_[e];
        std::uint32_t f = 0;
        if (u != 0) {
          for (f = fail_[u];; f = fail_[f]) {
            if (const std::uint32_t w = child(f, c); w != NONE) {
              f = w;
              break;
            }
            if (f == 0) break;
          }
        }
        fail_[v] = f;
        output_[v] = name_[f] != NONE ? f : output_[f];
        order.push_back(v);
      }
    }
  }

  // Per node: its outgoing edges are bytes_/targets_[first_edge_[u] .. first_edge_[u + 1]).
  std::vector<std::uint32_t> first_edge_;
  std::vector<unsigned char> bytes_;
  std::vector<std::uint32_t> targets_;
  std::vector<std::uint32_t> fail_;
  std::vector<std::uint32_t> output_;
  // The index of the name a node ends, or NONE.
  std::vector<std::uint32_t> name_;
};

}  // namespace

std::vector<bool> mentioned_names(const std::vector<std::string_view>& names,
                                  const std::vector<std::string_view>& texts) {
  std::vector<std::string_view> distinct;
  distinct.reserve(names.size());
  for (std::string_view name : names)
    if (!name.empty()) distinct.push_back(name);
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());

  std::vector<bool> found(distinct.size(), false);
  if (!distinct.empty()) {
    NameAutomaton automaton(distinct);
    std::size_t missing = distinct.size();
    for (std::string_view text : texts) {
      if (missing == 0) break;
      missing -= automaton.scan(text, distinct, found, missing);
    }
  }

  std::vector<bool> result(names.size(), false);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].empty()) continue;
    const auto it = std::lower_bound(distinct.begin(), distinct.end(), names[i]);
    result[i] = found[static_cast<std::size_t>(it - distinct.begin())];
  }
  return result;
}

}  // namespace quobrel
