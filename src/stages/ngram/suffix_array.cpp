#include "stages/ngram/suffix_array.h"

#include <algorithm>
#include <cstddef>

namespace quobrel::ngram {
namespace {

// Induced sorting (SA-IS) over an integer alphabet [0, upper], with an implicit terminator
// smaller than every symbol. Works in place on `sa`; recursion depth is logarithmic because each
// level at most halves the input.
void sa_is(std::span<const std::int32_t> s, std::int32_t upper, std::vector<std::int32_t>& sa) {
  const std::int32_t n = static_cast<std::int32_t>(s.size());
  sa.assign(s.size(), -1);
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

  // ls[i]: the suffix at i is S-type (smaller than the suffix at i+1).
  std::vector<std::uint8_t> ls(s.size(), 0);
  for (std::int32_t i = n - 2; i >= 0; --i)
    ls[i] = (s[i] == s[i + 1]) ? ls[i + 1] : static_cast<std::uint8_t>(s[i] < s[i + 1]);

  const std::size_t buckets = static_cast<std::size_t>(upper) + 1;
  std::vector<std::int32_t> sum_l(buckets + 1, 0), sum_s(buckets + 1, 0);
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

  std::vector<std::int32_t> buf(buckets + 1);
  auto induce = [&](std::span<const std::int32_t> lms) {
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
  };

  std::vector<std::int32_t> lms_map(s.size() + 1, -1);
  std::vector<std::int32_t> lms;
  for (std::int32_t i = 1; i < n; ++i) {
    if (!ls[i - 1] && ls[i]) {
      lms_map[i] = static_cast<std::int32_t>(lms.size());
      lms.push_back(i);
    }
  }
  const std::int32_t m = static_cast<std::int32_t>(lms.size());

  induce(lms);
  if (m == 0) return;

  std::vector<std::int32_t> sorted_lms;
  sorted_lms.reserve(lms.size());
  for (const std::int32_t v : sa)
    if (lms_map[v] != -1) sorted_lms.push_back(v);

  // Name the LMS substrings; equal substrings share a name.
  std::vector<std::int32_t> rec_s(lms.size());
  std::int32_t rec_upper = 0;
  rec_s[lms_map[sorted_lms[0]]] = 0;
  for (std::int32_t i = 1; i < m; ++i) {
    std::int32_t l = sorted_lms[i - 1];
    std::int32_t r = sorted_lms[i];
    const std::int32_t end_l = (lms_map[l] + 1 < m) ? lms[lms_map[l] + 1] : n;
    const std::int32_t end_r = (lms_map[r] + 1 < m) ? lms[lms_map[r] + 1] : n;
    bool same = true;
    if (end_l - l != end_r - r) {
      same = false;
    } else {
      while (l < end_l && s[l] == s[r]) {
        ++l;
        ++r;
      }
      if (l == n || s[l] != s[r]) same = false;
    }
    if (!same) ++rec_upper;
    rec_s[lms_map[sorted_lms[i]]] = rec_upper;
  }

  std::vector<std::int32_t> rec_sa;
  sa_is(rec_s, rec_upper, rec_sa);
  for (std::int32_t i = 0; i < m; ++i)
    sorted_lms[i] = lms[rec_sa[i]];
  induce(sorted_lms);
}

}  // namespace

std::vector<std::uint32_t> suffix_array(std::span<const std::uint32_t> s,
                                        std::uint32_t alphabet_size) {
  std::vector<std::int32_t> symbols(s.begin(), s.end());
  const std::int32_t upper = alphabet_size == 0 ? 0 : static_cast<std::int32_t>(alphabet_size - 1);
  std::vector<std::int32_t> sa;
  sa_is(symbols, upper, sa);
  return std::vector<std::uint32_t>(sa.begin(), sa.end());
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
