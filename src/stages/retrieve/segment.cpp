#include "stages/retrieve/segment.h"

#include <algorithm>
#include <cmath>

#include "lang/stopwords.h"
#include "request/request_text.h"
#include "text/unicode.h"

namespace quobrel {

namespace {

constexpr std::string_view PARAGRAPH_JOINER = "\n\n";
constexpr std::string_view TOPIC_JOINER = " ";
constexpr std::string_view LINE_JOINER = "\n";
// More than this many sentences are needed before topic segmentation is tried.
constexpr std::size_t MIN_TILING_SENTENCES = 5;
// Sentence segmentation works on pieces of about this many bytes (cut after a line feed).
constexpr std::size_t SENTENCE_PIECE_BYTES = 32 * 1024;
// Topic segments longer than this (in characters) are split near their middle.
constexpr std::uint64_t OVERSIZE_CHARS = 1200;

// The pieces of the text between separators, each trimmed of White_Space, empty ones skipped.
std::vector<std::string> trimmed_pieces(std::string_view text, std::string_view separator) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t next = text.find(separator, pos);
    const std::size_t end = next == std::string_view::npos ? text.size() : next;
    const std::string_view piece = text::trim(text.substr(pos, end - pos));
    if (!piece.empty()) out.emplace_back(piece);
    if (next == std::string_view::npos) break;
    pos = next + separator.size();
  }
  return out;
}

Segmentation line_fallback(std::string_view text) {
  std::vector<std::string> lines = nonblank_lines(text);
  if (lines.size() >= 2) return {std::move(lines), LINE_JOINER};
  return {{std::string(text::trim(text))}, PARAGRAPH_JOINER};
}

double sum_of_squares(const TermCounts& counts) {
  double sum = 0.0;
  for (const auto& [word, count] : counts)
    sum += count * count;
  return sum;
}

}  // namespace

namespace {

// Calls add(sentence) for each sentence of split_sentences(text).
template <class Add>
void for_each_sentence(std::string_view text, Add&& add) {
  // A sentence always ends after a line feed, and no rule looks across one, so the text is cut
  // into pieces ending in line feeds and each piece is segmented alone: the boundaries are the
  // same, and the segmenter's working memory stays bounded by the piece instead of the text.
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.size();
    if (text.size() - start > SENTENCE_PIECE_BYTES) {
      const std::size_t lf = text.find('\n', start + SENTENCE_PIECE_BYTES);
      if (lf != std::string_view::npos) end = lf + 1;
    }
    const std::string_view piece = text.substr(start, end - start);
    const std::vector<std::size_t> bounds = text::sentence_boundaries(piece);
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
      const std::string_view sentence =
          text::trim(piece.substr(bounds[i], bounds[i + 1] - bounds[i]));
      if (!sentence.empty()) add(sentence);
    }
    start = end;
  }
}

}  // namespace

std::vector<std::string_view> split_sentences(std::string_view text) {
  std::vector<std::string_view> out;
  for_each_sentence(text, [&](std::string_view sentence) { out.push_back(sentence); });
  return out;
}

void append_sentences(std::string_view part, TextPieces& out) {
  for_each_sentence(part, [&](std::string_view sentence) { out.push_back(sentence); });
}

TermCounts term_counts(const std::vector<std::vector<std::string>>& words, std::size_t start,
                       std::size_t end) {
  std::vector<std::string_view> all;
  for (std::size_t i = start; i < end && i < words.size(); ++i)
    all.insert(all.end(), words[i].begin(), words[i].end());
  std::sort(all.begin(), all.end());
  TermCounts counts;
  for (std::string_view word : all) {
    if (!counts.empty() && counts.back().first == word)
      counts.back().second += 1.0;
    else
      counts.emplace_back(word, 1.0);
  }
  return counts;
}

std::vector<std::string> nonblank_lines(std::string_view text) {
  return trimmed_pieces(text, "\n");
}

std::vector<std::vector<std::string>> tiling_words(std::string_view text,
                                                   const std::vector<std::string_view>& sentences) {
  const StopWordSet& stop = stopwords_for_text(text);
  std::vector<std::vector<std::string>> out;
  out.reserve(sentences.size());
  for (std::string_view sentence : sentences) {
    std::vector<std::string> words = lower_words(sentence);
    std::erase_if(words, [&](const std::string& w) {
      return text::count_code_points(w) < 2 || stop.contains(w);
    });
    out.push_back(std::move(words));
  }
  return out;
}

std::vector<double> gap_similarities(const std::vector<std::vector<std::string>>& words) {
  const std::size_t n = words.size();
  std::vector<double> sims;
  if (n < 2) return sims;
  sims.reserve(n - 1);
  for (std::size_t g = 0; g + 1 < n; ++g) {
    const TermCounts left = term_counts(words, g == 0 ? 0 : g - 1, g + 1);
    const TermCounts right = term_counts(words, g + 1, std::min(n, g + 3));
    if (left.empty() || right.empty()) {
      sims.push_back(0.0);
      continue;
    }
    // Both lists are sorted by word: one merge walk gives the dot product.
    double dot = 0.0;
    auto r = right.begin();
    for (const auto& [word, count] : left) {
      while (r != right.end() && r->first < word)
        ++r;
      if (r != right.end() && r->first == word) dot += count * r->second;
    }
    const double l2 = sum_of_squares(left);
    const double r2 = sum_of_squares(right);
    sims.push_back(l2 == 0.0 || r2 == 0.0 ? 0.0 : dot / (std::sqrt(l2) * std::sqrt(r2)));
  }
  return sims;
}

std::vector<double> depth_scores(const std::vector<double>& sims) {
  // The walk towards a peak from gap i continues exactly as the walk from its neighbour does
  // whenever it can step there, so each side's peak follows from the neighbour's in one pass.
  const std::size_t count = sims.size();
  std::vector<double> left(count), right(count), depths(count);
  for (std::size_t i = 0; i < count; ++i)
    left[i] = i > 0 && sims[i - 1] >= sims[i] ? left[i - 1] : sims[i];
  for (std::size_t i = count; i-- > 0;)
    right[i] = i + 1 < count && sims[i + 1] >= sims[i] ? right[i + 1] : sims[i];
  for (std::size_t i = 0; i < count; ++i)
    depths[i] = (left[i] - sims[i]) + (right[i] - sims[i]);
  return depths;
}

std::vector<std::size_t> tiling_boundaries(const std::vector<double>& sims,
                                           const std::vector<double>& depths) {
  std::vector<std::size_t> boundaries;
  const std::size_t gaps = sims.size();
  if (gaps == 0 || depths.size() != gaps) return boundaries;
  double positive_sum = 0.0;
  std::size_t positive = 0;
  for (double d : depths) {
    if (d > 0.0) {
      positive_sum += d;
      ++positive;
    }
  }
  if (positive == 0) return boundaries;
  const double mean = positive_sum / static_cast<double>(positive);
  double variance = 0.0;
  for (double d : depths)
    if (d > 0.0) variance += (d - mean) * (d - mean);
  variance /= static_cast<double>(positive);
  const double depth_threshold = mean + 0.5 * std::sqrt(variance);
  double sim_sum = 0.0;
  for (double s : sims)
    sim_sum += s;
  const double sim_threshold = 0.6 * (sim_sum / static_cast<double>(gaps));

  // n sentences have gaps 0 .. n - 2; a boundary needs two sentences on either side.
  const std::size_t n = gaps + 1;
  std::ptrdiff_t last = -1;
  for (std::size_t g = 0; g < gaps; ++g) {
    const double d = depths[g];
    if (g > 0 && d < depths[g - 1]) continue;
    if (g + 1 < gaps && d < depths[g + 1]) continue;
    if (!(d > 0.0) || d < depth_threshold || sims[g] > sim_threshold) continue;
    if (static_cast<std::ptrdiff_t>(g) - last < 2 || g + 3 > n) continue;
    boundaries.push_back(g);
    last = static_cast<std::ptrdiff_t>(g);
  }
  return boundaries;
}

std::vector<std::size_t> split_oversize(const std::vector<std::uint64_t>& lengths,
                                        std::vector<std::size_t> boundaries) {
  const std::size_t n = lengths.size();
  std::vector<std::uint64_t> prefix(n + 1, 0);
  for (std::size_t k = 0; k < n; ++k)
    prefix[k + 1] = prefix[k] + lengths[k];
  if (n == 0 || prefix[n] <= OVERSIZE_CHARS) return boundaries;

  std::vector<std::size_t> added;
  for (;;) {
    added.clear();
    std::size_t s = 0;
    for (std::size_t k = 0; k <= boundaries.size(); ++k) {
      const std::size_t e = k < boundaries.size() ? boundaries[k] : n - 1;
      const std::uint64_t length = prefix[e + 1] - prefix[s];
      // Candidates b = s + 1 .. e - 2 leave both halves at least two sentences.
      if (length > OVERSIZE_CHARS && e >= s + 3) {
        const std::uint64_t target = prefix[s] + length / 2;
        // prefix[b + 1] rises with b: the nearest candidates straddle the first b reaching target.
        std::size_t lo = s + 1;
        std::size_t hi = e - 2;
        while (lo < hi) {
          const std::size_t mid = lo + (hi - lo) / 2;
          if (prefix[mid + 1] < target)
            lo = mid + 1;
          else
            hi = mid;
        }
        std::size_t best = lo;
        auto distance = [&](std::size_t b) {
          return prefix[b + 1] > target ? prefix[b + 1] - target : target - prefix[b + 1];
        };
        if (lo > s + 1 && distance(lo - 1) <= distance(lo)) best = lo - 1;
        added.push_back(best);
      }
      s = e + 1;
    }
    if (added.empty()) break;
    boundaries.insert(boundaries.end(), added.begin(), added.end());
    std::sort(boundaries.begin(), boundaries.end());
    boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());
  }
  return boundaries;
}

Segmentation segment_text(std::string_view text) {
  std::vector<std::string> paras = trimmed_pieces(text, "\n\n");
  if (paras.size() >= 2) return {std::move(paras), PARAGRAPH_JOINER};

  const std::vector<std::string_view> sentences = split_sentences(text);
  if (sentences.size() <= MIN_TILING_SENTENCES) return line_fallback(text);

  const std::vector<double> sims = gap_similarities(tiling_words(text, sentences));
  std::vector<std::size_t> boundaries = tiling_boundaries(sims, depth_scores(sims));
  if (boundaries.empty()) return line_fallback(text);

  std::vector<std::uint64_t> lengths;
  lengths.reserve(sentences.size());
  for (std::string_view sentence : sentences)
    lengths.push_back(text::count_code_points(sentence));
  boundaries = split_oversize(lengths, std::move(boundaries));

  Segmentation out{{}, TOPIC_JOINER};
  out.segments.reserve(boundaries.size() + 1);
  std::size_t start = 0;
  for (std::size_t k = 0; k <= boundaries.size(); ++k) {
    const std::size_t end = k < boundaries.size() ? boundaries[k] : sentences.size() - 1;
    std::string segment;
    for (std::size_t i = start; i <= end; ++i) {
      if (i > start) segment += ' ';
      segment.append(sentences[i]);
    }
    out.segments.push_back(std::move(segment));
    start = end + 1;
  }
  return out;
}

}  // namespace quobrel
