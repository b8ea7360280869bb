#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Cutting long prose into the units the retrieve stage ranks: paragraphs, topic segments
// (TextTiling over sentences), non-blank lines, or the whole text.
namespace quobrel {

struct Segmentation {
  // In text order, each trimmed; never empty (a blank text gives one empty segment).
  std::vector<std::string> segments;
  // What goes between kept segments: "\n\n" (paragraphs, whole text), " " (topic segments),
  // "\n" (lines).
  std::string_view joiner;
};

Segmentation segment_text(std::string_view text);

// The Unicode sentences (UAX #29) of a text, each trimmed of White_Space, empty ones skipped.
// The views point into text.
std::vector<std::string_view> split_sentences(std::string_view text);

// Word counts of a run of sentences, sorted by word (bytes), so that sums over them run in a
// fixed order.
using TermCounts = std::vector<std::pair<std::string_view, double>>;
// The occurrences of each word over sentences [start, end) of `words` (start <= end <= size).
TermCounts term_counts(const std::vector<std::vector<std::string>>& words, std::size_t start,
                       std::size_t end);

// The lines of a text (split at line feeds), each trimmed of White_Space, blank ones skipped.
std::vector<std::string> nonblank_lines(std::string_view text);

// The steps of TextTiling, each over plain data.

// Per sentence, its lower-cased words less one-character words and the text's stop words.
std::vector<std::vector<std::string>> tiling_words(std::string_view text,
                                                   const std::vector<std::string_view>& sentences);
// Cosine similarity across each gap, two sentences on either side (n - 1 values).
std::vector<double> gap_similarities(const std::vector<std::vector<std::string>>& words);
// How far each gap's similarity lies below the nearest peaks on both sides.
std::vector<double> depth_scores(const std::vector<double>& sims);
// The gaps that end a topic segment, ascending; empty when no gap qualifies.
std::vector<std::size_t> tiling_boundaries(const std::vector<double>& sims,
                                           const std::vector<double>& depths);
// Splits segments longer than 1200 characters near their middle, given the sentence lengths in
// characters; returns the boundaries, ascending and distinct.
std::vector<std::size_t> split_oversize(const std::vector<std::uint64_t>& lengths,
                                        std::vector<std::size_t> boundaries);

}  // namespace quobrel
