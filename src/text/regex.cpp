#include "text/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>

#include "text/regex_dialect.h"
#include "text/unicode.h"
#include "text/utf8_decode.h"

namespace quobrel::text {
namespace {

// Limits. PCRE2's match, depth and heap limits apply per start position: they stop exponential
// backtracking (the match limit is reached within a fraction of a second) but not work that is
// modest at each start position and repeated at every one of them (a group scanning to the end of
// the subject and failing, again and again). For that, every group body starts with a callout and
// a whole call (one search or one iteration over all matches) may enter groups at most
// kGroupEntriesPerByte times per subject byte plus kGroupEntriesBase; simple patterns enter a group
// a few times per byte at most. The JIT's own early-fail handling covers single-character repeats.
// The JIT stack bounds memory for JIT code; a group repeated over a whole 10 MiB subject fits.
constexpr uint32_t kMatchLimit = 50'000'000;
constexpr uint32_t kDepthLimit = 50'000'000;
constexpr uint32_t kHeapLimitKiB = 256 * 1024;
constexpr std::size_t kJitStackStart = 64 * 1024;
constexpr std::size_t kJitStackMax = 256 * 1024 * 1024;
constexpr uint64_t kGroupEntriesPerByte = 16;
constexpr uint64_t kGroupEntriesBase = 1'000'000;

constexpr uint32_t kCompileOptions =
    PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_ALT_CIRCUMFLEX | PCRE2_NEVER_BACKSLASH_C;

std::string pcre2_message(int code) {
  PCRE2_UCHAR buf[256];
  int n = pcre2_get_error_message(code, buf, sizeof buf);
  if (n < 0) return "PCRE2 error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// Abbreviated pattern for error messages.
std::string quoted_pattern(std::string_view pattern) {
  constexpr std::size_t kMax = 120;
  std::string out = "\"";
  if (pattern.size() <= kMax) {
    out += pattern;
  } else {
    std::size_t cut = kMax;  // back off to a character start (the pattern may be invalid UTF-8)
    while (cut > 0 && (static_cast<unsigned char>(pattern[cut]) & 0xC0) == 0x80)
      --cut;
    out += pattern.substr(0, cut);
    out += "...";
  }
  out += '"';
  return out;
}

// One JIT stack per thread, handed to PCRE2 through the match context's callback so that a
// shared context stays usable from every thread.
class JitStack {
 public:
  ~JitStack() {
    if (stack_ != nullptr) pcre2_jit_stack_free(stack_);
  }
  pcre2_jit_stack* get() {
    if (stack_ == nullptr) stack_ = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
    return stack_;  // null: PCRE2 falls back to its small machine-stack area
  }

 private:
  pcre2_jit_stack* stack_ = nullptr;
};

pcre2_jit_stack* thread_jit_stack(void*) {
  thread_local JitStack stack;
  return stack.get();
}

// The group-entry budget of the public call running on this thread (null: none). Calls nest when a
// callback matches again, so each call saves and restores the previous budget.
struct Budget {
  uint64_t remaining;
};
thread_local Budget* t_budget = nullptr;

int count_group_entry(pcre2_callout_block*, void*) {
  Budget* b = t_budget;
  if (b == nullptr) return 0;
  if (b->remaining == 0) return PCRE2_ERROR_MATCHLIMIT;
  --b->remaining;
  return 0;
}

class BudgetScope {
 public:
  explicit BudgetScope(std::size_t subject_size)
      : budget_{kGroupEntriesBase + kGroupEntriesPerByte * subject_size}, saved_(t_budget) {
    t_budget = &budget_;
  }
  ~BudgetScope() { t_budget = saved_; }
  BudgetScope(const BudgetScope&) = delete;
  BudgetScope& operator=(const BudgetScope&) = delete;

 private:
  Budget budget_;
  Budget* saved_;
};

// Process-wide contexts, built once. PCRE2 only reads them during compile and match.
class Contexts {
 public:
  Contexts() {
    compile_ = pcre2_compile_context_create(nullptr);
    match_ = pcre2_match_context_create(nullptr);
    if (compile_ == nullptr || match_ == nullptr) {
      std::fputs("quobrel: out of memory creating regex contexts\n", stderr);
      std::abort();
    }
    pcre2_set_newline(compile_, PCRE2_NEWLINE_LF);
    pcre2_set_match_limit(match_, kMatchLimit);
    pcre2_set_depth_limit(match_, kDepthLimit);
    pcre2_set_heap_limit(match_, kHeapLimitKiB);
    pcre2_jit_stack_assign(match_, thread_jit_stack, nullptr);
    pcre2_set_callout(match_, count_group_entry, nullptr);
  }
  ~Contexts() {
    pcre2_compile_context_free(compile_);
    pcre2_match_context_free(match_);
  }
  Contexts(const Contexts&) = delete;
  Contexts& operator=(const Contexts&) = delete;

  pcre2_compile_context* compile() const { return compile_; }
  pcre2_match_context* match() const { return match_; }

 private:
  pcre2_compile_context* compile_;
  pcre2_match_context* match_;
};

const Contexts& contexts() {
  static const Contexts c;
  return c;
}

// Match blocks are reused per thread. A pool rather than a single block: a callback running
// inside an iteration may itself match on the same thread.
class MatchDataPool {
 public:
  ~MatchDataPool() {
    for (auto* md : free_)
      pcre2_match_data_free(md);
  }
  pcre2_match_data* acquire(uint32_t pairs) {
    for (std::size_t i = free_.size(); i-- > 0;) {
      if (pcre2_get_ovector_count(free_[i]) >= pairs) {
        pcre2_match_data* md = free_[i];
        free_.erase(free_.begin() + static_cast<std::ptrdiff_t>(i));
        return md;
      }
    }
    return pcre2_match_data_create(std::max<uint32_t>(pairs, 16), nullptr);
  }
  void release(pcre2_match_data* md, bool keep) {
    constexpr std::size_t kMaxPooled = 8;
    if (keep && free_.size() < kMaxPooled) {
      free_.push_back(md);
    } else {
      pcre2_match_data_free(md);
    }
  }

 private:
  std::vector<pcre2_match_data*> free_;
};

MatchDataPool& thread_pool() {
  thread_local MatchDataPool pool;
  return pool;
}

// Advances past the code point starting at s[pos] (s is valid UTF-8).
std::size_t next_code_point(std::string_view s, std::size_t pos) {
  ++pos;
  while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80)
    ++pos;
  return pos;
}

bool is_char_boundary(std::string_view s, std::size_t pos) {
  return pos >= s.size() || !detail::is_continuation(static_cast<unsigned char>(s[pos]));
}

}  // namespace

struct Regex::Impl {
  std::string pattern;
  pcre2_code* code = nullptr;
  bool jit = false;
  uint32_t captures = 0;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() { pcre2_code_free(code); }

  Error match_error(int rc) const {
    std::string what;
    switch (rc) {
      case PCRE2_ERROR_MATCHLIMIT:
        what = "regex match limit exceeded";
        break;
      case PCRE2_ERROR_DEPTHLIMIT:
        what = "regex depth limit exceeded";
        break;
      case PCRE2_ERROR_HEAPLIMIT:
        what = "regex heap limit exceeded";
        break;
      case PCRE2_ERROR_JIT_STACKLIMIT:
        what = "regex JIT stack limit exceeded";
        break;
      case PCRE2_ERROR_NOMEMORY:
        what = "regex match out of memory";
        break;
      default:
        what = "regex match failed: " + pcre2_message(rc);
        break;
    }
    return Error("pattern " + quoted_pattern(pattern)).context(std::move(what));
  }
};

namespace {

// Leases a pooled match block for one public call.
class MatchBlock {
 public:
  explicit MatchBlock(uint32_t pairs, bool keep) : md_(thread_pool().acquire(pairs)), keep_(keep) {}
  ~MatchBlock() {
    if (md_ != nullptr) thread_pool().release(md_, keep_);
  }
  MatchBlock(const MatchBlock&) = delete;
  MatchBlock& operator=(const MatchBlock&) = delete;

  pcre2_match_data* get() const { return md_; }
  const PCRE2_SIZE* ovector() const { return pcre2_get_ovector_pointer(md_); }

 private:
  pcre2_match_data* md_;
  bool keep_;
};

}  // namespace

namespace {

// One match attempt from `start`: true with the ovector filled, false for no match.
template <class Impl>
Result<bool> match_at(const Impl& re, std::string_view subject, std::size_t start,
                      const MatchBlock& block) {
  auto* data = reinterpret_cast<PCRE2_SPTR>(subject.data() != nullptr ? subject.data() : "");
  int rc = pcre2_match(re.code, data, subject.size(), start, PCRE2_NO_UTF_CHECK, block.get(),
                       contexts().match());
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc < 0) return re.match_error(rc);
  if (rc == 0) return re.match_error(PCRE2_ERROR_NOMEMORY);  // ovector too small: cannot happen
  return true;
}

void fill_match(const PCRE2_SIZE* ov, uint32_t captures, std::vector<std::optional<Span>>& out) {
  out.resize(captures + 1);
  for (uint32_t g = 0; g <= captures; ++g) {
    if (ov[2 * g] == PCRE2_UNSET) {
      out[g].reset();
    } else {
      out[g] = Span{ov[2 * g], ov[2 * g + 1]};
    }
  }
}

// Calls on(ovector) -> bool (false stops) for every non-overlapping match.
template <class Impl, class OnMatch>
Status iterate(const Impl& re, std::string_view subject, OnMatch&& on) {
  assert(is_valid_utf8(subject));
  MatchBlock block(re.captures + 1, re.jit);
  BudgetScope budget(subject.size());
  std::size_t pos = 0;
  std::optional<std::size_t> last_end;
  while (pos <= subject.size()) {
    auto found = match_at(re, subject, pos, block);
    if (!found) return std::move(found).error();
    if (!*found) break;
    const PCRE2_SIZE* ov = block.ovector();
    std::size_t b = ov[0];
    std::size_t e = ov[1];
    if (b == e) {
      // Resume one code point further so the scan always progresses and never splits a
      // character; an empty match touching the previous match is not a match of its own.
      pos = e < subject.size() ? next_code_point(subject, e) : subject.size() + 1;
      if (last_end == e) continue;
    } else {
      pos = e;
    }
    last_end = e;
    if (!on(ov)) break;
  }
  return ok_status();
}

}  // namespace

Result<Regex> Regex::compile(std::string_view pattern) {
  std::string translated = translate_pattern(pattern, {.group_callouts = true});
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* compiled =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(),
                    kCompileOptions, &code, &offset, contexts().compile());
  if (compiled == nullptr) {
    // Report the fault against the caller's pattern when the original text shows it too.
    int orig_code = 0;
    PCRE2_SIZE orig_offset = 0;
    pcre2_code* orig = pcre2_compile(
        reinterpret_cast<PCRE2_SPTR>(pattern.data() != nullptr ? pattern.data() : ""),
        pattern.size(), kCompileOptions, &orig_code, &orig_offset, contexts().compile());
    std::string where;
    if (orig == nullptr) {
      code = orig_code;
      where = " at offset " + std::to_string(orig_offset);
    } else {
      pcre2_code_free(orig);
      where = " (in its PCRE2 translation at offset " + std::to_string(offset) + ")";
    }
    return Error("invalid regular expression " + quoted_pattern(pattern) + ": " +
                 pcre2_message(code) + where);
  }
  auto impl = std::make_shared<Impl>();
  impl->pattern = std::string(pattern);
  impl->code = compiled;
  impl->jit = pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE) == 0;
  pcre2_pattern_info(compiled, PCRE2_INFO_CAPTURECOUNT, &impl->captures);
  return Regex(std::shared_ptr<const Impl>(std::move(impl)));
}

bool regex_engine_knows(char32_t cp) {
  // The engine's Unicode version, as (major, minor).
  static const std::pair<int, int> engine = [] {
    char version[32] = {};
    if (pcre2_config(PCRE2_CONFIG_UNICODE_VERSION, version) <= 0) return std::pair{0, 0};
    int major = 0;
    int minor = 0;
    if (std::sscanf(version, "%d.%d", &major, &minor) != 2) return std::pair{0, 0};
    return std::pair{major, minor};
  }();
  const auto c = static_cast<UChar32>(cp);
  if (u_charType(c) == U_UNASSIGNED) return false;
  UVersionInfo age;
  u_charAge(c, age);
  return std::pair<int, int>{age[0], age[1]} <= engine;
}

Regex Regex::must(std::string_view pattern) {
  auto re = compile(pattern);
  if (!re) {
    std::fprintf(stderr, "quobrel: constant %s\n", re.error().detail().c_str());
    std::abort();
  }
  return std::move(re).value();
}

const std::string& Regex::pattern() const {
  return impl_->pattern;
}
std::size_t Regex::capture_count() const {
  return impl_->captures;
}
bool Regex::jit() const {
  return impl_->jit;
}

std::optional<std::size_t> Regex::group_index(std::string_view name) const {
  std::string n(name);  // PCRE2 wants a terminated name
  int rc = pcre2_substring_number_from_name(impl_->code, reinterpret_cast<PCRE2_SPTR>(n.c_str()));
  if (rc < 0) return std::nullopt;
  return static_cast<std::size_t>(rc);
}

Result<bool> Regex::is_match(std::string_view subject) const {
  assert(is_valid_utf8(subject));
  MatchBlock block(impl_->captures + 1, impl_->jit);
  BudgetScope budget(subject.size());
  return match_at(*impl_, subject, 0, block);
}

Result<std::optional<Match>> Regex::find(std::string_view subject, std::size_t start) const {
  assert(is_valid_utf8(subject));
  if (start > subject.size() || !is_char_boundary(subject, start)) {
    return Error("regex search start " + std::to_string(start) +
                 " is not a character boundary of a " + std::to_string(subject.size()) +
                 "-byte subject");
  }
  MatchBlock block(impl_->captures + 1, impl_->jit);
  BudgetScope budget(subject.size());
  auto found = match_at(*impl_, subject, start, block);
  if (!found) return std::move(found).error();
  if (!*found) return std::optional<Match>();
  Match m;
  fill_match(block.ovector(), impl_->captures, m.groups_);
  return std::optional<Match>(std::move(m));
}

Status Regex::for_each_impl(std::string_view subject, MatchFn fn, void* ctx) const {
  Match m;
  return iterate(*impl_, subject, [&](const PCRE2_SIZE* ov) {
    fill_match(ov, impl_->captures, m.groups_);
    return fn(ctx, m);
  });
}

Result<std::vector<Match>> Regex::find_all(std::string_view subject) const {
  std::vector<Match> out;
  auto st = iterate(*impl_, subject, [&](const PCRE2_SIZE* ov) {
    fill_match(ov, impl_->captures, out.emplace_back().groups_);
    return true;
  });
  if (!st) return std::move(st).error();
  return out;
}

Result<std::size_t> Regex::count(std::string_view subject) const {
  std::size_t n = 0;
  auto st = iterate(*impl_, subject, [&](const PCRE2_SIZE*) {
    ++n;
    return true;
  });
  if (!st) return std::move(st).error();
  return n;
}

Result<std::string> Regex::replace_all(std::string_view subject,
                                       std::string_view replacement) const {
  std::string out;
  std::size_t copied = 0;
  auto st = iterate(*impl_, subject, [&](const PCRE2_SIZE* ov) {
    if (copied == 0 && out.empty()) out.reserve(subject.size());
    out.append(subject.substr(copied, ov[0] - copied));
    out.append(replacement);
    copied = ov[1];
    return true;
  });
  if (!st) return std::move(st).error();
  out.append(subject.substr(copied));
  return out;
}

Result<std::string> Regex::replace_impl(std::string_view subject, AppendFn fn, void* ctx) const {
  std::string out;
  out.reserve(subject.size());
  std::size_t copied = 0;
  Match m;
  auto st = iterate(*impl_, subject, [&](const PCRE2_SIZE* ov) {
    fill_match(ov, impl_->captures, m.groups_);
    out.append(subject.substr(copied, m.begin() - copied));
    fn(ctx, m, subject, out);
    copied = m.end();
    return true;
  });
  if (!st) return std::move(st).error();
  out.append(subject.substr(copied));
  return out;
}

namespace {

// A parsed replacement template: literal pieces and group references.
struct TemplatePiece {
  std::string literal;
  std::optional<std::size_t> group;  // set: insert this group (literal empty)
  bool unknown = false;              // a reference to a group that does not exist
};

bool is_name_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

}  // namespace

Result<std::string> Regex::replace_all_expand(std::string_view subject,
                                              std::string_view tmpl) const {
  std::vector<TemplatePiece> pieces(1);
  auto add_ref = [&](std::string_view name) {
    TemplatePiece ref;
    bool numeric = name.find_first_not_of("0123456789") == std::string_view::npos;
    std::optional<std::size_t> idx;
    if (numeric) {
      if (name.size() <= 9) {
        std::size_t v = std::stoul(std::string(name));
        if (v <= impl_->captures) idx = v;
      }
    } else {
      idx = group_index(name);
    }
    if (idx) {
      ref.group = idx;
    } else {
      ref.unknown = true;
    }
    pieces.push_back(std::move(ref));
    pieces.emplace_back();
  };
  for (std::size_t i = 0; i < tmpl.size();) {
    if (tmpl[i] != '$' || i + 1 >= tmpl.size()) {
      pieces.back().literal += tmpl[i++];
      continue;
    }
    char c = tmpl[i + 1];
    if (c == '$') {
      pieces.back().literal += '$';
      i += 2;
    } else if (c == '{') {
      std::size_t close = tmpl.find('}', i + 2);
      std::string_view name = close == std::string_view::npos ? std::string_view()
                                                              : tmpl.substr(i + 2, close - (i + 2));
      bool valid = !name.empty();
      for (char n : name)
        valid = valid && is_name_char(n);
      if (!valid) {
        pieces.back().literal += '$';
        ++i;
      } else {
        add_ref(name);
        i = close + 1;
      }
    } else if (is_name_char(c)) {
      std::size_t j = i + 1;
      while (j < tmpl.size() && is_name_char(tmpl[j]))
        ++j;
      add_ref(tmpl.substr(i + 1, j - (i + 1)));
      i = j;
    } else {
      pieces.back().literal += '$';
      ++i;
    }
  }
  return replace_all(subject, [&](const Match& m, std::string_view s) {
    std::string out;
    for (const auto& p : pieces) {
      if (p.group) {
        out += m.group_str(s, *p.group);
      } else {
        out += p.literal;
      }
    }
    return out;
  });
}

}  // namespace quobrel::text
