/*
 * Builds JSON arrays of realistic-looking rows for tests and benchmarks, using a seeded TableRng
 * so a given seed and kind yield the same text. append_row opens a RowWriter on the output string
 * and chains its str, num and boolean calls, drawing each value from the generator in chain order.
 * The closing brace is written when the writer is destroyed at the end of append_row.
 * realistic_table fixes the row count, while realistic_table_of_size keeps appending rows until a
 * byte size is reached. The helpers two_digits, hex_digits, timestamp and price produce the
 * formatted values.
 */
#pragma once

// Deterministic, realistic JSON tables (users, packages, request logs, commits, issues,
// inventory rows) for the serialize-toon tests and benchmarks.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "json/write.h"

namespace quobrel::testing {

enum class TableKind { Users, Packages, RequestLogs, Commits, Issues, Inventory };

// Lists every enumerator so that callers can loop over all kinds.
inline constexpr TableKind ALL_TABLE_KINDS[] = {TableKind::Users,       TableKind::Packages,
                                                TableKind::RequestLogs, TableKind::Commits,
                                                TableKind::Issues,      TableKind::Inventory};

inline std::string_view table_kind_name(TableKind kind) {
  switch (kind) {
    case TableKind::Users:
      return "users";
    case TableKind::Packages:
      return "packages";
    case TableKind::RequestLogs:
      return "request logs";
    case TableKind::Commits:
      return "commits";
    case TableKind::Issues:
      return "issues";
    case TableKind::Inventory:
      return "inventory";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

class TableRng {
 public:
  explicit TableRng(std::uint64_t seed) : s_(seed) {}
  // Each call advances the state by a fixed step and mixes it with shifts and multiplies, so the
  // sequence depends only on the seed.
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // n must be nonzero, because `% 0` is undefined. pick relies on this too, so every list passed
  // to it must be non-empty.
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  // When called with a braced list of literals, the returned view points at the static literal,
  // not into the temporary vector.
  std::string_view pick(const std::vector<std::string_view>& v) { return v[below(v.size())]; }

 private:
  std::uint64_t s_;
};

// Builds one row's members in a fixed order.
class RowWriter {
 public:
  // The constructor writes `{` and the destructor writes `}`, so a row is complete only after its
  // RowWriter goes out of scope.
  explicit RowWriter(std::string& out) : out_(out) { out_ += '{'; }
  ~RowWriter() { out_ += '}'; }
  RowWriter& str(std::string_view key, std::string_view value) {
    name(key);
    json::write_string(value, out_);
    return *this;
  }
  // Appends `text` unquoted, so the caller must pass valid JSON number or literal text. price and
  // status strings rely on this to appear as bare numbers.
  RowWriter& num(std::string_view key, std::string_view text) {
    name(key);
    out_ += text;
    return *this;
  }
  RowWriter& num(std::string_view key, std::uint64_t n) { return num(key, std::to_string(n)); }
  RowWriter& boolean(std::string_view key, bool b) { return num(key, b ? "true" : "false"); }

 private:
  // Writes a comma before every key except the first, then the escaped key and a colon.
  void name(std::string_view key) {
    if (!first_) out_ += ',';
    first_ = false;
    json::write_string(key, out_);
    out_ += ':';
  }
  std::string& out_;
  bool first_ = true;
};

inline std::string two_digits(std::uint64_t n) {
  char buf[4];
  // Keeps only n % 100 and zero-pads it. For example, 7 gives "07" and 123 gives "23"; the two
  // digits and the terminator fit in buf.
  std::snprintf(buf, sizeof buf, "%02u", static_cast<unsigned>(n % 100));
  return buf;
}

inline std::string hex_digits(TableRng& rng, int n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < n; ++i)
    s += kHex[rng.below(16)];
  return s;
}

inline std::string timestamp(TableRng& rng) {
  // Days are limited to 1–28, so every month/day combination is a real date.
  return "2025-" + two_digits(1 + rng.below(12)) + "-" + two_digits(1 + rng.below(28)) + "T" +
         two_digits(rng.below(24)) + ":" + two_digits(rng.below(60)) + ":" +
         two_digits(rng.below(60)) + "Z";
}

inline std::string price(TableRng& rng) {
  // Gives values from 1.00 to 500.99; for example, draws of 41 and 5 give "42.05".
  return std::to_string(1 + rng.below(500)) + "." + two_digits(rng.below(100));
}

// Appends one row of the kind; `i` is its position.
inline void append_row(TableKind kind, TableRng& rng, std::uint64_t i, std::string& out) {
  static const std::vector<std::string_view> first = {
      "Ada", "Grace", "Linus", "Barbara", "Ken", "Alan", "Edsger", "Margaret", "Dennis", "Frances"};
  static const std::vector<std::string_view> last = {"Lovelace", "Hopper", "Torvalds", "Liskov",
                                                     "Thompson", "Turing", "Dijkstra", "Hamilton",
                                                     "Ritchie",  "Allen"};
  RowWriter row(out);
  switch (kind) {
    case TableKind::Users: {
      // The first and last names are drawn once and copied, so that name and email agree.
      const std::string f(rng.pick(first));
      const std::string l(rng.pick(last));
      row.num("id", 1000 + i)
          .str("name", f + " " + l)
          .str("email", f + "." + l + std::to_string(i) + "@example.com")
          .str("role", rng.pick({"admin", "editor", "viewer", "owner"}))
          .boolean("active", rng.below(5) != 0)
          .str("country", rng.pick({"US", "DE", "FR", "JP", "BR", "IN", "GB"}))
          .str("created_at", timestamp(rng));
      break;
    }
    case TableKind::Packages:
      row.str("name", std::string(rng.pick({"left", "fast", "tiny", "super", "web", "data"})) +
                          "-" + std::string(rng.pick({"pad", "json", "http", "cache", "utils"})) +
                          std::to_string(i))
          .str("version", std::to_string(rng.below(5)) + "." + std::to_string(rng.below(20)) + "." +
                              std::to_string(rng.below(10)))
          .str("license", rng.pick({"MIT", "Apache-2.0", "BSD-3-Clause", "ISC"}))
          .num("downloads", rng.below(5000000))
          .num("size_kb", rng.below(900) + 3)
          .boolean("deprecated", rng.below(10) == 0);
      break;
    case TableKind::RequestLogs:
      row.str("ts", timestamp(rng))
          .str("method", rng.pick({"GET", "GET", "GET", "POST", "PUT", "DELETE"}))
          .str("path",
               std::string(rng.pick({"/api/users", "/api/orders", "/health", "/api/items"})) + "/" +
                   std::to_string(rng.below(1000)))
          .num("status", rng.pick({"200", "200", "200", "201", "304", "404", "500"}))
          .num("latency_ms", rng.below(900) + 1)
          .num("bytes", rng.below(50000))
          .str("ip",
               "10.0." + std::to_string(rng.below(256)) + "." + std::to_string(rng.below(256)));
      break;
    case TableKind::Commits:
      row.str("sha", hex_digits(rng, 12))
          .str("author", std::string(rng.pick(first)) + " " + std::string(rng.pick(last)))
          .str("date", timestamp(rng))
          .str("message", std::string(rng.pick({"Fix", "Add", "Refactor", "Update", "Remove"})) +
                              " " +
                              std::string(rng.pick({"parser", "cache layer", "login flow",
                                                    "build script", "docs", "tests"})))
          .num("files_changed", rng.below(20) + 1)
          .num("insertions", rng.below(400))
          .num("deletions", rng.below(200));
      break;
    case TableKind::Issues:
      row.num("number", 100 + i)
          .str("title", std::string(rng.pick(
                            {"Crash when", "Slow response when", "Wrong output for", "Typo in"})) +
                            " " +
                            std::string(rng.pick({"saving a file", "opening settings",
                                                  "empty input", "the README"})))
          .str("state", rng.pick({"open", "closed"}))
          .str("label", rng.pick({"bug", "enhancement", "docs", "question"}))
          .str("assignee", rng.pick({"ada", "grace", "linus", "ken", ""}))
          .num("comments", rng.below(30))
          .str("updated_at", timestamp(rng));
      break;
    case TableKind::Inventory:
      row.str("sku", "SKU-" + std::to_string(10000 + i))
          .str("name", std::string(rng.pick({"Steel", "Oak", "Plastic", "Glass"})) + " " +
                           std::string(rng.pick({"bolt", "shelf", "bracket", "panel", "hinge"})))
          .str("category", rng.pick({"hardware", "furniture", "parts"}))
          .num("qty", rng.below(2000))
          .num("price", price(rng))
          .str("warehouse", rng.pick({"north", "south", "east"}))
          .boolean("reorder", rng.below(4) == 0);
      break;
  }
}

// A compact JSON array of `rows` rows of the kind.
inline std::string realistic_table(TableKind kind, std::size_t rows, std::uint64_t seed = 1) {
  // Kind is mixed into the seed, so different kinds with the same seed draw different sequences.
  // rows = 0 yields "[]".
  TableRng rng(seed * 0x100000001b3ULL + static_cast<std::uint64_t>(kind));
  std::string out = "[";
  for (std::size_t i = 0; i < rows; ++i) {
    if (i) out += ',';
    append_row(kind, rng, i, out);
  }
  return out + "]";
}

// A table of about `bytes` bytes of the kind.
inline std::string realistic_table_of_size(TableKind kind, std::size_t bytes) {
  // The seed depends only on kind. The loop stops once the size reaches `bytes`, so the result can
  // exceed it by up to one row plus the closing bracket, and bytes = 0 gives "[]".
  TableRng rng(static_cast<std::uint64_t>(kind) + 77);
  std::string out = "[";
  for (std::uint64_t i = 0; out.size() < bytes; ++i) {
    if (i) out += ',';
    append_row(kind, rng, i, out);
  }
  return out + "]";
}

}  // namespace quobrel::testing
