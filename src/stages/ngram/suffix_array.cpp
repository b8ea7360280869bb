#include "stages/ngram/suffix_array.h"

#include <algorithm>
#include <cstddef>

#include "stages/shared/release_storage.h"

namespace quobrel::ngram {
namespace {

// The suffix types and bucket bounds of one level of induced sorting. Built twice per level
// (before and after the recursion) so that none of it is held while the level below runs.
template <class S>
struct Induction {
  std::span<const S> s;
  std::span<std::int32_t> sa;
  std::int32_t n;
  // ls[i]: the suffix at i is S-type (smaller than the suffix at i+1).
  std::vector<std::uint8_t> ls;
  std::vector<std::int32_t> sum_l, sum_s, buf;

  Induction(std::span<const S> text, std::int32_t upper, std::span<std::int32_t> out)
      : s(text), sa(out), n(static_cast<std::int32_t>(text.size())), ls(text.size(), 0) {
    for (std::int32_t i = n - 2; i >= 0; --i)
      ls[i] = (s[i] == s[i + 1]) ? ls[i + 1] : static_cast<std::uint8_t>(s[i] < s[i + 1]);
    const std::size_t buckets = static_cast<std::size_t>(upper) + 1;
    sum_l.assign(buckets + 1, 0);
    sum_s.assign(buckets + 1, 0);
    for (std::int32_t i = 0; i < n; ++i) {
      if (!ls[i])
        ++sum_s[s[i]];
      else
        ++sum_l[s[i] + 1];
    }
    for (std::size_t i = 0; i <= static_cast<std::size_t>(upper); ++i) {
      sum_s[i] += sum_l[i];
      if (i < static_cast<std::size_t>(upper)) sum_l[i + 1] += sum_s[i];
    }
    buf.resize(buckets + 1);
  }

  bool is_lms(std::int32_t i) const { return i > 0 && i < n && !ls[i - 1] && ls[i]; }

  void induce(std::span<const std::int32_t> lms) {
    std::fill(sa.begin(), sa.end(), -1);
    std::copy(sum_s.begin(), sum_s.end(), buf.begin());
    for (const std::int32_t d : lms) {
      if (d == n) continue;
      sa[buf[s[d]]++] = d;
    }
    std::copy(sum_l.begin(), sum_l.end(), buf.begin());
    sa[buf[s[n - 1]]++] = n - 1;
    for (std::int32_t i = 0; i < n; ++i) {
      const std::int32_t v = sa[i];
      if (v >= 1 && !ls[v - 1]) sa[buf[s[v - 1]]++] = v - 1;
    }
    std::copy(sum_l.begin(), sum_l.end(), buf.begin());
    for (std::int32_t i = n - 1; i >= 0; --i) {
      const std::int32_t v = sa[i];
      if (v >= 1 && ls[v - 1]) sa[--buf[s[v - 1] + 1]] = v - 1;
    }
  }

  // The LMS positions in text order, written into `out` (sized to their count).
  void lms_positions(std::span<std::int32_t> out) const {
    std::size_t k = 0;
    for (std::int32_t i = 1; i < n; ++i)
      if (is_lms(i)) out[k++] = i;
  }
};

// Induced sorting (SA-IS) over an integer alphabet [0, upper], with an implicit terminator
// smaller than every symbol, into `sa` (sized to `s`). Recursion depth is logarithmic because
// each level at most halves the input. Working memory is kept small: the LMS substrings are
// named inside `sa`, and a level's tables are released before the level below runs and built
// again afterwards.
template <class S>
void sa_is(std::span<const S> s, std::int32_t upper, std::span<std::int32_t> sa) {
  const std::int32_t n = static_cast<std::int32_t>(s.size());
  std::fill(sa.begin(), sa.end(), -1);
  if (n == 0) return;
  if (n == 1) {
    sa[0] = 0;
    return;
  }
  if (n == 2) {
    if (s[0] < s[1]) {
      sa[0] = 0;
      sa[1] = 1;
    } else {
      sa[0] = 1;
      sa[1] = 0;
    }
    return;
  }

  // The names of the LMS substrings in text order: the reduced text.
  std::vector<std::int32_t> rec_s;
  std::int32_t rec_upper = 0;
  std::int32_t m = 0;
  {
    Induction<S> level(s, upper, sa);
    for (std::int32_t i = 1; i < n; ++i)
      m += level.is_lms(i);
    std::vector<std::int32_t> lms(static_cast<std::size_t>(m));
    level.lms_positions(lms);
    level.induce(lms);
    if (m == 0) return;
    release_storage(lms);

    // The LMS positions in sorted order move to sa[0, m); LMS positions are at least two apart,
    // so sa[m + p / 2] is a free slot for the name of the substring at p.
    std::int32_t k = 0;
    for (std::int32_t i = 0; i < n; ++i)
      if (level.is_lms(sa[i])) sa[k++] = sa[i];
    std::fill(sa.begin() + m, sa.end(), -1);
    auto end_of = [&](std::int32_t p) {
      std::int32_t q = p + 1;
      while (q < n && !level.is_lms(q))
        ++q;
      return q;
    };
    // Name the LMS substrings; equal substrings share a name.
    sa[m + sa[0] / 2] = 0;
    for (std::int32_t i = 1; i < m; ++i) {
      std::int32_t l = sa[i - 1];
      std::int32_t r = sa[i];
      const std::int32_t end_l = end_of(l);
      const std::int32_t end_r = end_of(r);
      bool same = true;
      if (end_l - l != end_r - r) {
        same = false;
      } else {
        while (l < end_l && s[l] == s[r]) {
          ++l;
          ++r;
        }
        if (l == n || r == n || s[l] != s[r]) same = false;
      }
      if (!same) ++rec_upper;
      sa[m + sa[i] / 2] = rec_upper;
    }
    rec_s.resize(static_cast<std::size_t>(m));
    k = 0;
    for (std::int32_t i = m; i < n; ++i)
      if (sa[i] >= 0) rec_s[k++] = sa[i];
  }

  // Sort the reduced text into sa[0, m).
  sa_is<std::int32_t>(rec_s, rec_upper, sa.subspan(0, static_cast<std::size_t>(m)));

  Induction<S> level(s, upper, sa);
  // rec_s now holds the LMS positions in text order, then their sorted order.
  level.lms_positions(rec_s);
  for (std::int32_t i = 0; i < m; ++i)
    sa[i] = rec_s[sa[i]];
  std::copy(sa.begin(), sa.begin() + m, rec_s.begin());
  level.induce(rec_s);
}

}  // namespace

std::vector<std::uint32_t> suffix_array(std::span<const std::uint32_t> s,
                                        std::uint32_t alphabet_size) {
  const std::int32_t upper = alphabet_size == 0 ? 0 : static_cast<std::int32_t>(alphabet_size - 1);
  std::vector<std::uint32_t> sa(s.size());
  // Signed and unsigned forms of one type may alias: the construction works on the result's
  // storage instead of a signed copy.
  sa_is<std::uint32_t>(
      s, upper, std::span<std::int32_t>(reinterpret_cast<std::int32_t*>(sa.data()), sa.size()));
  return sa;
}

std::vector<std::uint32_t> lcp_array(std::span<const std::uint32_t> s,
                                     std::span<const std::uint32_t> sa) {
  const std::size_t n = s.size();
  std::vector<std::uint32_t> lcp(n, 0);
  if (n == 0) return lcp;
  std::vector<std::uint32_t> inv(n);
  for (std::size_t r = 0; r < n; ++r)
    inv[sa[r]] = static_cast<std::uint32_t>(r);
  std::size_t h = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (inv[i] == 0) {
      h = 0;
      continue;
    }
    const std::size_t j = sa[inv[i] - 1];
    while (i + h < n && j + h < n && s[i + h] == s[j + h])
      ++h;
    lcp[inv[i]] = static_cast<std::uint32_t>(h);
    if (h > 0) --h;
  }
  return lcp;
}

}  // namespace quobrel::ngram
