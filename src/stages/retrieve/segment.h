#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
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

// Pieces of one text (views into it) held as offsets into it: 8 bytes a piece where the text is
// under 4 GiB (`narrow_limit` other than that only in tests), 16 beyond, in blocks that are never
// moved, so that millions of short sentences neither take a view each nor get copied as the list
// grows.
class TextPieces {
 public:
  explicit TextPieces(std::string_view text,
                      std::size_t narrow_limit = std::numeric_limits<std::uint32_t>::max())
      : text_(text), wide_(text.size() > narrow_limit) {}
  // `piece` lies within the text.
  void push_back(std::string_view piece) {
    const auto begin = static_cast<std::size_t>(piece.data() - text_.data());
    if (wide_) {
      wide_pieces_.push_back({begin, piece.size()});
    } else {
      narrow_pieces_.push_back(
          {static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(piece.size())});
    }
  }
  std::size_t size() const { return wide_ ? wide_pieces_.size() : narrow_pieces_.size(); }
  std::string_view operator[](std::size_t i) const {
    if (wide_) return text_.substr(wide_pieces_[i][0], wide_pieces_[i][1]);
    return text_.substr(narrow_pieces_[i][0], narrow_pieces_[i][1]);
  }
  bool wide() const { return wide_; }

 private:
  std::string_view text_;
  bool wide_;
  std::deque<std::array<std::uint32_t, 2>> narrow_pieces_;
  std::deque<std::array<std::size_t, 2>> wide_pieces_;
};

// Appends the sentences of split_sentences(part) to `out`; `part` lies within out's text.
void append_sentences(std::string_view part, TextPieces& out);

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
