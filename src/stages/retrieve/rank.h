#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lang/bm25_tokenizer.h"
#include "lang/stopwords.h"
#include "text/seeded_hash.h"

// Ranking the segments of one text against the query words: Okapi BM25 over a per-call index,
// with one round of pseudo-relevance feedback for short or flat queries.
namespace quobrel {

// The parts with `joiner` between each two.
std::string join_strings(std::span<const std::string> parts, std::string_view joiner);

// The tokenizer language of a text: the detector's language over the whole text when it is
// confident (above 0.9), mapped onto the seventeen tokenizer languages; English otherwise.
Bm25Language bm25_language(std::string_view text);
Bm25Language bm25_language(std::string_view text, LanguageDetector detector);

// An Okapi BM25 index in single precision (k1 = 1.2, b = 0.75, idf = ln(1 + (N - df + 0.5) /
// (df + 0.5))). Documents are token lists, numbered in the order they are added.
class Bm25Index {
 public:
  // Builds the index over all documents at once (the average length needs them all).
  explicit Bm25Index(const std::vector<std::vector<std::string>>& documents);

  std::size_t document_count() const { return doc_lengths_.size(); }
  // The number of distinct tokens, and each of them (in no particular order).
  std::size_t term_count() const { return vocabulary_.size(); }
  void for_each_term(const std::function<void(std::string_view)>& visit) const;
  // The number of documents holding the token.
  std::uint64_t document_frequency(std::string_view token) const;
  // The documents holding a token, ascending.
  std::vector<std::uint32_t> documents_with(std::string_view token) const;
  // (document, score) for every document sharing a token with the query, by document; the score
  // sums over the query tokens, repetitions counted. The work follows the postings of the query
  // tokens, not the number of documents.
  std::vector<std::pair<std::uint32_t, float>> query(const std::vector<std::string>& tokens);

 private:
  struct Posting {
    std::uint32_t document;
    std::uint32_t frequency;
  };
  const std::vector<Posting>* postings_of(std::string_view token) const;

  std::unordered_map<std::string, std::uint32_t, SeededHash, std::equal_to<>> vocabulary_;
  std::vector<std::vector<Posting>> postings_;
  std::vector<std::uint32_t> doc_lengths_;
  float average_length_ = 0.0f;
  // Per-document sums of the current query, zero between queries.
  std::vector<float> scratch_;
};

// One BM25 index over the segments of one text, built per ranking call.
struct SegmentIndex {
  SegmentIndex(Bm25Language language, const std::vector<std::string>& segments);

  // Tokenizes queries as the segments were.
  Bm25Tokenizer tokenizer;
  std::vector<std::vector<std::string>> segment_tokens;
  Bm25Index index;
  std::uint64_t segment_count = 0;
};

// Each segment's relevance to the tokens: its BM25 score for the tokens (which are tokenized once
// more, as any query text is) plus, per listed token it holds, that token's IDF.
std::vector<double> bm25_scores(SegmentIndex& index, const std::vector<std::string>& tokens);
// The same as (segment, relevance) pairs of the segments the tokens reach, by segment; every other
// segment's relevance is 0.
std::vector<std::pair<std::uint32_t, double>> bm25_sparse_scores(
    SegmentIndex& index, const std::vector<std::string>& tokens);

// Pseudo-relevance feedback: the terms of the best segments (with score above 0) weighted by
// their share of each segment times its score, less one-character terms, the feedback text's
// stop words and the query tokens (sorted); heaviest first, ties by term bytes, at most ten.
std::vector<std::pair<std::string, double>> expansion_terms(
    const SegmentIndex& index, const std::vector<std::uint64_t>& best,
    const std::vector<double>& scores, const std::vector<std::string>& query_tokens);

// The query words of one run, tokenized for each tokenizer language the ranked texts are in,
// once per language, however many texts are ranked against them.
class Bm25Query {
 public:
  Bm25Query() = default;
  // The words are borrowed and must outlive the query.
  explicit Bm25Query(std::span<const std::string> words) : words_(words) {}

  struct Tokens {
    // The words' tokens, sorted by bytes, each once.
    std::vector<std::string> tokens;
    // Per token, its tokens when tokenized once more (as the index does with query text).
    std::vector<std::vector<std::string>> again;
    // Per word, the tokens (ascending indices) that are that word or tokenize again to it: the
    // tokens an index holding the word can score.
    std::unordered_map<std::string, std::vector<std::uint32_t>, SeededHash, std::equal_to<>>
        by_word;
    // All tokens joined and tokenized again, as the index reads the query of all tokens, and per
    // word its places in that list (ascending).
    std::vector<std::string> all_again;
    std::unordered_map<std::string, std::vector<std::uint32_t>, SeededHash, std::equal_to<>>
        all_again_at;
  };
  // Not thread-safe: one query serves one run.
  const Tokens& tokens_for(Bm25Language language);

 private:
  std::span<const std::string> words_;
  std::array<std::unique_ptr<Tokens>, 17> cache_;
};

// The segment indices, most relevant to the query words first. Callers pass at least two
// segments and one query word.
std::vector<std::uint64_t> score_bm25(const std::vector<std::string>& segments,
                                      const std::vector<std::string>& query_words);
// The same against a query tokenized once for many texts. A text then costs its own tokens, not
// the query's: tokens its index cannot score add nothing and are passed over.
std::vector<std::uint64_t> score_bm25(const std::vector<std::string>& segments, Bm25Query& query);

// The indices 0 .. n - 1 by score, greatest first; equal scores by the lower index. Scores that
// are not numbers follow every number (among themselves by index), so the order stays total.
std::vector<std::uint64_t> rank_by_score(const std::vector<double>& scores);

}  // namespace quobrel
