/*
 * Compares two JSON values structurally, using an explicit stack of pointer pairs instead of
 * recursion, so nesting depth is bounded only by memory. deep_equal pops a pair, checks the kinds
 * and scalar contents, and pushes child pairs. Objects go through pair_members, which pairs
 * members by position when the names line up and otherwise by sorted name order. The stack holds
 * pointers into both input trees, so both must outlive the call.
 */
#include "json/equal.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quobrel::json {

namespace {

struct Pair {
  const Value* a;
  const Value* b;
};

// Member indices ordered by name (ties by position, so repeated names pair up in order).
std::vector<std::uint32_t> name_order(const Object& o) {
  std::vector<std::uint32_t> order(o.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    order[i] = static_cast<std::uint32_t>(i);
  const auto& m = o.members();
  // Ties break by index, so repeated names keep their source order: names b, a, b give the order
  // 1, 0, 2, and each b pairs with the b of the same rank in the other object.
  std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
    int c = m[x].first.compare(m[y].first);
    return c != 0 ? c < 0 : x < y;
  });
  return order;
}

// Queues the member value pairs of two objects of equal size; false when their names differ.
bool pair_members(const Object& a, const Object& b, std::vector<Pair>& stack) {
  const auto& ma = a.members();
  const auto& mb = b.members();
  // The fast path applies when the names match in order: members pair by index, with no sort.
  bool same_order = true;
  for (std::size_t i = 0; i < ma.size(); ++i) {
    if (ma[i].first != mb[i].first) {
      same_order = false;
      break;
    }
  }
  if (same_order) {
    for (std::size_t i = 0; i < ma.size(); ++i)
      stack.push_back({&ma[i].second, &mb[i].second});
    return true;
  }
  std::vector<std::uint32_t> oa = name_order(a);
  std::vector<std::uint32_t> ob = name_order(b);
  // The sizes are equal, so after sorting the name sets differ only if some name at the same rank
  // differs.
  for (std::size_t i = 0; i < oa.size(); ++i) {
    if (ma[oa[i]].first != mb[ob[i]].first) return false;
    stack.push_back({&ma[oa[i]].second, &mb[ob[i]].second});
  }
  return true;
}

}  // namespace

bool deep_equal(const Value& a, const Value& b) {
  std::vector<Pair> stack{{&a, &b}};
  while (!stack.empty()) {
    // The order in which pairs are popped does not matter: any mismatch returns false at once.
    Pair p = stack.back();
    stack.pop_back();
    if (p.a->kind() != p.b->kind()) return false;
    switch (p.a->kind()) {
      case Kind::Null:
        break;
      case Kind::Bool:
        if (p.a->as_bool() != p.b->as_bool()) return false;
        break;
      case Kind::Number:
        if (p.a->number_text() != p.b->number_text()) return false;
        break;
      case Kind::String: {
        // Strings shared by a copy are the same bytes: no need to read them.
        const std::string& x = p.a->as_string();
        const std::string& y = p.b->as_string();
        if (&x != &y && x != y) return false;
        break;
      }
      case Kind::Array: {
        const Array& x = p.a->as_array();
        const Array& y = p.b->as_array();
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i)
          stack.push_back({&x[i], &y[i]});
        break;
      }
      case Kind::Object: {
        const Object& x = p.a->as_object();
        const Object& y = p.b->as_object();
        if (x.size() != y.size()) return false;
        if (!pair_members(x, y, stack)) return false;
        break;
      }
    }
  }
  return true;
}

}  // namespace quobrel::json
