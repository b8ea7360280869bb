#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "error.h"

// Regular expressions over UTF-8 text (PCRE2 underneath).
//
// Dialect: Unicode-aware \d (Nd), \w (Alphabetic, M, Nd, Pc, Join_Control), \b and \s
// (White_Space); (?i) uses Unicode simple case folding; line feed is the only newline; "$" matches
// only at the very end of the subject unless (?m) is on, and then also before every line feed;
// (?m)"^" matches after every line feed, also one ending the subject; alternation is
// leftmost-first. POSIX bracket classes ([[:alpha:]]) are ASCII-only.
//
// Subjects must be valid UTF-8 (callers validate once at the boundary): the engine skips the check,
// so invalid input is undefined behaviour. Debug builds assert it.
//
// A Regex is immutable after compile and all its methods are safe to call from many threads at
// once. Work is bounded: PCRE2's match, depth and heap limits per start position, and a budget on
// group entries per call proportional to the subject's size (backtracking repeated at every start
// position). Simple patterns over subjects of tens of MiB stay far below both. Reaching a limit
// ("regex match limit exceeded", ...) or any other engine failure is an Error, never "no match".
namespace quobrel::text {

// A byte range [begin, end) of the subject.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;

  std::size_t size() const { return end - begin; }
  bool empty() const { return begin == end; }
  std::string_view of(std::string_view subject) const { return subject.substr(begin, end - begin); }
  friend bool operator==(const Span&, const Span&) = default;
};

// One match: group 0 is the whole match, groups 1.. the capture groups in pattern order.
class Match {
 public:
  Match() = default;

  std::size_t begin() const { return groups_[0]->begin; }
  std::size_t end() const { return groups_[0]->end; }
  Span span() const { return *groups_[0]; }
  std::string_view str(std::string_view subject) const { return span().of(subject); }

  // Number of groups including group 0.
  std::size_t size() const { return groups_.size(); }
  // The range of group i; nullopt when the group did not take part in the match (or i >= size()).
  std::optional<Span> group(std::size_t i) const {
    return i < groups_.size() ? groups_[i] : std::nullopt;
  }
  // The text of group i; empty when unset.
  std::string_view group_str(std::string_view subject, std::size_t i) const {
    auto g = group(i);
    return g ? g->of(subject) : std::string_view();
  }

  friend bool operator==(const Match&, const Match&) = default;

 private:
  friend class Regex;
  std::vector<std::optional<Span>> groups_{std::nullopt};
};

// Whether the engine's Unicode data has the code point, assigned as ICU has it (it is no newer
// than the engine's Unicode version and ICU knows it): there ICU's properties tell what \w and
// \d match.
bool regex_engine_knows(char32_t cp);

class Regex {
 public:
  // Compiles a pattern of the dialect. The error names the pattern, PCRE2's message and the byte
  // offset in the pattern.
  static Result<Regex> compile(std::string_view pattern);
  // For constant patterns only: compiles or aborts the process with the compile error (a broken
  // constant pattern is a programming error). Use as `static const Regex re = Regex::must(...)`.
  static Regex must(std::string_view pattern);

  const std::string& pattern() const;
  // Number of capture groups (excluding group 0).
  std::size_t capture_count() const;
  // Index of a named group, nullopt if there is none of that name.
  std::optional<std::size_t> group_index(std::string_view name) const;
  // Whether the pattern runs on the JIT (false: interpreted because JIT compile failed).
  bool jit() const;

  // Whether the pattern matches anywhere in the subject.
  Result<bool> is_match(std::string_view subject) const;
  // The leftmost-first match starting at or after `start` (a code point boundary <= size; text
  // before `start` is still visible to lookbehind and \b).
  Result<std::optional<Match>> find(std::string_view subject, std::size_t start = 0) const;

  // Calls fn(const Match&) for every non-overlapping match from left to right. fn may return
  // bool: false stops the iteration. After an empty match the search resumes one code point
  // further, and an empty match right where the previous match ended is not reported.
  template <class Fn>
  Status for_each_match(std::string_view subject, Fn&& fn) const {
    using Ptr = std::remove_reference_t<Fn>*;
    Ptr ptr = &fn;
    return for_each_impl(
        subject,
        [](void* ctx, const Match& m) -> bool {
          auto& f = *static_cast<Ptr>(ctx);
          if constexpr (std::is_same_v<std::invoke_result_t<Fn&, const Match&>, bool>) {
            return f(m);
          } else {
            f(m);
            return true;
          }
        },
        const_cast<void*>(static_cast<const void*>(ptr)));
  }
  Result<std::vector<Match>> find_all(std::string_view subject) const;
  // Number of non-overlapping matches.
  Result<std::size_t> count(std::string_view subject) const;

  // Replaces every non-overlapping match by `replacement`, taken literally.
  Result<std::string> replace_all(std::string_view subject, std::string_view replacement) const;
  // Replaces every match by fn(const Match&, std::string_view subject) -> std::string.
  template <class Fn, class = std::enable_if_t<
                          std::is_invocable_r_v<std::string, Fn&, const Match&, std::string_view>>>
  Result<std::string> replace_all(std::string_view subject, Fn&& fn) const {
    using Ptr = std::remove_reference_t<Fn>*;
    Ptr ptr = &fn;
    return replace_impl(
        subject,
        [](void* ctx, const Match& m, std::string_view s, std::string& out) {
          out += (*static_cast<Ptr>(ctx))(m, s);
        },
        const_cast<void*>(static_cast<const void*>(ptr)));
  }
  // Replaces every match by a template: "$n" / "${n}" insert group n, "$name" / "${name}" a named
  // group (the longest run of [0-9A-Za-z_] after "$"), "$$" a "$"; an unknown or unset group
  // inserts nothing; a "$" not followed by a name is kept.
  Result<std::string> replace_all_expand(std::string_view subject,
                                         std::string_view replacement_template) const;

  Regex(const Regex&) = default;
  Regex(Regex&&) noexcept = default;
  Regex& operator=(const Regex&) = default;
  Regex& operator=(Regex&&) noexcept = default;
  ~Regex() = default;

 private:
  struct Impl;
  explicit Regex(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

  using MatchFn = bool (*)(void*, const Match&);
  using AppendFn = void (*)(void*, const Match&, std::string_view, std::string&);
  Status for_each_impl(std::string_view subject, MatchFn fn, void* ctx) const;
  Result<std::string> replace_impl(std::string_view subject, AppendFn fn, void* ctx) const;

  std::shared_ptr<const Impl> impl_;
};

}  // namespace quobrel::text
