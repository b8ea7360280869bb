/*
 * Ranks text segments against a query by BM25 over language-specific tokens, optionally re-ranking
 * with feedback terms drawn from the best segments. Bm25Index holds per-token postings and scores
 * a query by summing into reusable scratch sums. SegmentIndex bundles a tokenizer, each segment's
 * tokens and the index built from them. Bm25Query caches, per language, the query's tokens and
 * their re-tokenized forms, so score_bm25 can restrict work to words the text actually holds.
 * score_bm25 adds an IDF bonus for query tokens held verbatim and, with three or more segments,
 * may blend in up to ten heavy terms from the top four segments.
 */
#include "stages/retrieve/rank.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

#include "text/unicode.h"

namespace quobrel {

namespace {

// Only a detection above this confidence chooses a language other than English.
constexpr double LANGUAGE_CONFIDENCE = 0.9;
// These are the term-frequency saturation and length-normalisation parameters of the BM25 formula
// used in Bm25Index::query.
constexpr float K1 = 1.2f;
constexpr float B = 0.75f;
// Expansion looks at this many best segments.
constexpr std::size_t FEEDBACK_SEGMENTS = 4;
// Queries with at least this many tokens expand only when the best scores lie close together.
constexpr std::size_t LONG_QUERY_TOKENS = 5;
// For long queries, the top score may exceed the k-th best by at most this ratio for expansion to
// run: 1.1 against 1.0 passes, 1.2 does not.
constexpr double FLAT_SCORE_RATIO = 1.15;
constexpr std::size_t EXPANSION_TERMS = 10;
// Query tokens keep this share of the expanded score, and the expansion terms split the rest in
// proportion to their weights.
constexpr double QUERY_SHARE = 0.5;

}  // namespace

// The reservation counts one joiner too many, which is harmless. Empty parts still get joiners, so
// {"a", "", "b"} joined by " " gives "a  b".
std::string join_strings(std::span<const std::string> parts, std::string_view joiner) {
  std::size_t size = 0;
  for (const std::string& p : parts)
    size += p.size() + joiner.size();
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(joiner);
    out += parts[i];
  }
  return out;
}

// Each distinct term of a positively scored best segment gains its count over the segment's length
// times the segment's score: 2 of 10 tokens in a segment scoring 3.0 adds 0.6. Stop words are
// picked from the joined feedback text, and binary_search requires query_tokens to be sorted.
std::vector<std::pair<std::string, double>> expansion_terms(
    const SegmentIndex& index, const std::vector<std::uint64_t>& best,
    const std::vector<double>& scores, const std::vector<std::string>& query_tokens) {
  std::string feedback;
  for (std::uint64_t i : best) {
    for (const std::string& token : index.segment_tokens[i]) {
      if (!feedback.empty()) feedback += ' ';
      feedback += token;
    }
  }
  const StopWordSet& stop = stopwords_for_text(feedback);

  std::unordered_map<std::string_view, double, SeededHash, std::equal_to<>> weights;
  std::vector<std::string_view> sorted;
  for (std::uint64_t i : best) {
    const std::vector<std::string>& tokens = index.segment_tokens[i];
    // Writing the test as !(x > 0.0) also skips NaN scores.
    if (!(scores[i] > 0.0) || tokens.empty()) continue;
    const double length = static_cast<double>(tokens.size());
    sorted.assign(tokens.begin(), tokens.end());
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t a = 0; a < sorted.size();) {
      std::size_t b = a;
      while (b < sorted.size() && sorted[b] == sorted[a])
        ++b;
      const std::string_view term = sorted[a];
      const double tf = static_cast<double>(b - a);
      a = b;
      if (text::count_code_points(term) < 2 || stop.contains(term) ||
          std::binary_search(query_tokens.begin(), query_tokens.end(), term))
        continue;
      weights[term] += tf / length * scores[i];
    }
  }

  std::vector<std::pair<std::string, double>> terms;
  terms.reserve(weights.size());
  for (const auto& [term, weight] : weights)
    terms.emplace_back(std::string(term), weight);
  // Weights are finite and non-negative here, so the comparison is a strict weak order.
  std::sort(terms.begin(), terms.end(), [](const auto& x, const auto& y) {
    // Ties fall back to term order, so the result does not depend on the hash map's iteration
    // order.
    if (x.second != y.second) return x.second > y.second;
    return x.first < y.first;
  });
  if (terms.size() > EXPANSION_TERMS) terms.resize(EXPANSION_TERMS);
  return terms;
}

Bm25Language bm25_language(std::string_view text, LanguageDetector detector) {
  const std::optional<DetectedLanguage> detected = detector(text);
  // No detection, or a confidence not strictly above 0.9, falls back to English.
  if (!detected || !(detected->confidence > LANGUAGE_CONFIDENCE)) return Bm25Language::English;
  return bm25_language_for_code(detected->code);
}

Bm25Language bm25_language(std::string_view text) {
  return bm25_language(text, &detect_language);
}

// Term ids follow first appearance. Each document adds one posting per distinct term, with that
// term's count, and documents are visited in order, so every postings list is sorted by document.
// An average length of zero arises only when there are no tokens at all, and then no posting can
// divide by it.
Bm25Index::Bm25Index(const std::vector<std::vector<std::string>>& documents) {
  doc_lengths_.reserve(documents.size());
  std::uint64_t total = 0;
  std::vector<std::uint32_t> ids;
  for (std::size_t d = 0; d < documents.size(); ++d) {
    const std::vector<std::string>& tokens = documents[d];
    total += tokens.size();
    doc_lengths_.push_back(static_cast<std::uint32_t>(tokens.size()));
    ids.clear();
    ids.reserve(tokens.size());
    for (const std::string& token : tokens) {
      auto [it, inserted] =
          vocabulary_.try_emplace(token, static_cast<std::uint32_t>(postings_.size()));
      if (inserted) postings_.emplace_back();
      ids.push_back(it->second);
    }
    std::sort(ids.begin(), ids.end());
    for (std::size_t a = 0; a < ids.size();) {
      std::size_t b = a;
      while (b < ids.size() && ids[b] == ids[a])
        ++b;
      postings_[ids[a]].push_back(
          {static_cast<std::uint32_t>(d), static_cast<std::uint32_t>(b - a)});
      a = b;
    }
  }
  if (!documents.empty())
    average_length_ =
        static_cast<float>(static_cast<double>(total) / static_cast<double>(documents.size()));
}

void Bm25Index::for_each_term(const std::function<void(std::string_view)>& visit) const {
  for (const auto& [term, id] : vocabulary_)
    visit(term);
}

const std::vector<Bm25Index::Posting>* Bm25Index::postings_of(std::string_view token) const {
  auto it = vocabulary_.find(token);
  return it == vocabulary_.end() ? nullptr : &postings_[it->second];
}

std::uint64_t Bm25Index::document_frequency(std::string_view token) const {
  const std::vector<Posting>* postings = postings_of(token);
  return postings ? postings->size() : 0;
}

std::vector<std::uint32_t> Bm25Index::documents_with(std::string_view token) const {
  std::vector<std::uint32_t> out;
  if (const std::vector<Posting>* postings = postings_of(token)) {
    out.reserve(postings->size());
    for (const Posting& p : *postings)
      out.push_back(p.document);
  }
  return out;
}

std::vector<std::pair<std::uint32_t, float>> Bm25Index::query(
    const std::vector<std::string>& tokens) {
  // query reuses scratch_ and resets each touched entry to zero before returning. A repeated query
  // token adds its score again. With 10 documents and df 1, idf is log(1 + 9.5 / 1.5), about 1.99;
  // for any df up to N it stays positive.
  scratch_.resize(doc_lengths_.size(), 0.0f);
  std::vector<std::uint32_t> touched;
  const float documents = static_cast<float>(doc_lengths_.size());
  for (const std::string& token : tokens) {
    const std::vector<Posting>* postings = postings_of(token);
    if (postings == nullptr) continue;
    const float df = static_cast<float>(postings->size());
    const float idf = std::log(1.0f + (documents - df + 0.5f) / (df + 0.5f));
    for (const Posting& p : *postings) {
      const float tf = static_cast<float>(p.frequency);
      const float dl = static_cast<float>(doc_lengths_[p.document]);
      // Every term is positive, so a zero sum means the document was not reached yet.
      if (scratch_[p.document] == 0.0f) touched.push_back(p.document);
      scratch_[p.document] +=
          idf * tf * (K1 + 1.0f) / (tf + K1 * (1.0f - B + B * dl / average_length_));
    }
  }
  // Sorting puts the returned pairs in document-id order, which the merge in sparse_scores relies
  // on.
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  std::vector<std::pair<std::uint32_t, float>> out;
  out.reserve(touched.size());
  for (std::uint32_t d : touched) {
    out.emplace_back(d, scratch_[d]);
    scratch_[d] = 0.0f;
  }
  return out;
}

namespace {

std::vector<std::vector<std::string>> tokenize_all(Bm25Tokenizer& tokenizer,
                                                   const std::vector<std::string>& segments) {
  std::vector<std::vector<std::string>> out;
  out.reserve(segments.size());
  for (const std::string& segment : segments)
    out.push_back(tokenizer.tokenize(segment));
  return out;
}

}  // namespace

// Each initializer reads the member before it, so the members must be declared in this same order.
SegmentIndex::SegmentIndex(Bm25Language language, const std::vector<std::string>& segments)
    : tokenizer(language),
      segment_tokens(tokenize_all(tokenizer, segments)),
      index(segment_tokens),
      segment_count(segments.size()) {}

namespace {

// The relevance pairs of the segments reached: the BM25 score of `index_tokens` (the query text as
// the index tokenizes it) plus, per token of `tokens` a segment holds, that token's IDF.
std::vector<std::pair<std::uint32_t, double>> sparse_scores(
    SegmentIndex& index, const std::vector<std::string>& index_tokens,
    std::span<const std::string> tokens) {
  std::vector<std::pair<std::uint32_t, double>> out;
  for (const auto& [id, score] : index.index.query(index_tokens))
    if (id < index.segment_count) out.emplace_back(id, static_cast<double>(score));

  // The term bonus: each listed token's IDF once for every segment holding it, added in token
  // order after the BM25 part.
  std::vector<std::pair<std::uint32_t, double>> bonus;
  const double n = static_cast<double>(index.segment_count);
  for (const std::string& token : tokens) {
    const std::vector<std::uint32_t> holders = index.index.documents_with(token);
    const double df = static_cast<double>(holders.size());
    // This uses the same IDF shape as the BM25 part, in double, over the segment count.
    const double idf = std::log((n - df + 0.5) / (df + 0.5) + 1.0);
    for (std::uint32_t i : holders)
      bonus.emplace_back(i, idf);
  }
  // With no bonus, out is already one pair per reached segment, in id order.
  if (bonus.empty()) return out;
  // Stable by segment: each segment's bonuses stay in token order.
  std::stable_sort(bonus.begin(), bonus.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // out and bonus are both ordered by id, so one merge gives one pair per segment. A segment
  // reached only by the bonus starts from zero. Example: out {(1, 2.0), (3, 1.0)} and bonus {(3,
  // 0.5), (4, 0.7)} give {(1, 2.0), (3, 1.5), (4, 0.7)}.
  std::vector<std::pair<std::uint32_t, double>> merged;
  merged.reserve(out.size() + bonus.size());
  auto o = out.begin();
  for (auto b = bonus.begin(); b != bonus.end();) {
    while (o != out.end() && o->first < b->first)
      merged.push_back(*o++);
    double value = 0.0;
    if (o != out.end() && o->first == b->first) value = (o++)->second;
    const std::uint32_t id = b->first;
    for (; b != bonus.end() && b->first == id; ++b)
      value += b->second;
    merged.emplace_back(id, value);
  }
  merged.insert(merged.end(), o, out.end());
  return merged;
}

}  // namespace

std::vector<std::pair<std::uint32_t, double>> bm25_sparse_scores(
    SegmentIndex& index, const std::vector<std::string>& tokens) {
  // The index answers query texts, which it tokenizes like any document text; Snowball stems are
  // not always their own stems, so a token may come out of this second pass changed.
  return sparse_scores(index, index.tokenizer.tokenize(join_strings(tokens, " ")), tokens);
}

// The scores come back dense: segments no token reaches keep 0.0.
std::vector<double> bm25_scores(SegmentIndex& index, const std::vector<std::string>& tokens) {
  std::vector<double> result(index.segment_count, 0.0);
  for (const auto& [id, score] : bm25_sparse_scores(index, tokens))
    result[id] = score;
  return result;
}

// This is built once per language, and later calls return the same cached object. tokens holds the
// query words tokenized, sorted and deduplicated; all_again holds them tokenized again as one
// text, and all_again_at gives the positions of each resulting word. again[j] is token j tokenized
// alone; by_word maps token j and each word of again[j] to j. Each index appears once per word,
// because j only grows and each list is checked at its end.
const Bm25Query::Tokens& Bm25Query::tokens_for(Bm25Language language) {
  std::unique_ptr<Tokens>& slot = cache_[static_cast<std::size_t>(language)];
  if (slot) return *slot;
  slot = std::make_unique<Tokens>();
  Tokens& t = *slot;
  Bm25Tokenizer tokenizer(language);
  t.tokens = tokenizer.tokenize(join_strings(words_, " "));
  std::sort(t.tokens.begin(), t.tokens.end());
  t.tokens.erase(std::unique(t.tokens.begin(), t.tokens.end()), t.tokens.end());
  t.all_again = tokenizer.tokenize(join_strings(t.tokens, " "));
  for (std::size_t p = 0; p < t.all_again.size(); ++p)
    t.all_again_at[t.all_again[p]].push_back(static_cast<std::uint32_t>(p));
  t.again.reserve(t.tokens.size());
  for (std::size_t j = 0; j < t.tokens.size(); ++j) {
    t.again.push_back(tokenizer.tokenize(t.tokens[j]));
    const auto index = static_cast<std::uint32_t>(j);
    t.by_word[t.tokens[j]].push_back(index);
    for (const std::string& word : t.again.back()) {
      std::vector<std::uint32_t>& list = t.by_word[word];
      if (list.empty() || list.back() != index) list.push_back(index);
    }
  }
  return t;
}

std::vector<std::uint64_t> score_bm25(const std::vector<std::string>& segments,
                                      const std::vector<std::string>& query_words) {
  Bm25Query query(query_words);
  return score_bm25(segments, query);
}

std::vector<std::uint64_t> score_bm25(const std::vector<std::string>& segments, Bm25Query& query) {
  std::string joined_segments = join_strings(segments, " ");
  // The language is detected on all segments joined, and the joined copy is freed straight after.
  SegmentIndex index(bm25_language(joined_segments), segments);
  joined_segments = std::string();
  const std::size_t n = segments.size();

  const Bm25Query::Tokens& q = query.tokens_for(index.tokenizer.language());
  const std::vector<std::string>& query_tokens = q.tokens;
  const std::size_t m = query_tokens.size();

  // Only what this text's index holds can score: the places of the all-token query it holds
  // (BM25 part), the tokens it holds as they are (term bonus), and the tokens that are or
  // tokenize again to a word it holds (single-token passes). Passing over the rest leaves every
  // sum as it is, and the work follows the text's own vocabulary.
  std::vector<std::uint32_t> places, held, reach;
  index.index.for_each_term([&](std::string_view word) {
    if (auto it = q.all_again_at.find(word); it != q.all_again_at.end())
      places.insert(places.end(), it->second.begin(), it->second.end());
    if (auto it = q.by_word.find(word); it != q.by_word.end()) {
      reach.insert(reach.end(), it->second.begin(), it->second.end());
      for (std::uint32_t j : it->second)
        if (query_tokens[j] == word) held.push_back(j);
    }
  });
  auto sort_unique = [](std::vector<std::uint32_t>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
  };
  sort_unique(places);
  sort_unique(held);
  sort_unique(reach);

  std::vector<std::string> index_tokens;
  index_tokens.reserve(places.size());
  for (std::uint32_t p : places)
    index_tokens.push_back(q.all_again[p]);
  std::vector<std::string> held_tokens;
  held_tokens.reserve(held.size());
  for (std::uint32_t j : held)
    held_tokens.push_back(query_tokens[j]);
  std::vector<double> scores(n, 0.0);
  for (const auto& [i, score] : sparse_scores(index, index_tokens, held_tokens))
    scores[i] = score;
  // Fewer than three segments, or an empty query, skip feedback entirely.
  if (n < 3 || m == 0) return rank_by_score(scores);

  const std::vector<std::uint64_t> ranked = rank_by_score(scores);
  const std::size_t k = std::min(n, FEEDBACK_SEGMENTS);
  if (m >= LONG_QUERY_TOKENS) {
    const double s1 = scores[ranked[0]];
    const double sk = scores[ranked[k - 1]];
    // Without two positive scores within the flat ratio, a long query keeps the plain ranking.
    if (!(s1 > 0.0 && sk > 0.0 && s1 <= sk * FLAT_SCORE_RATIO)) return ranked;
  }

  const std::vector<std::uint64_t> best(ranked.begin(), ranked.begin() + k);
  const std::vector<std::pair<std::string, double>> terms =
      expansion_terms(index, best, scores, query_tokens);
  if (terms.empty()) return ranked;

  // Every query token weighs 0.5; the expansion terms share the other half by weight. Segments a
  // term does not reach would add weight x 0 = 0: only the reached ones are visited.
  std::vector<double> expanded(n, 0.0);
  // Each reached token j scores its own again[j] words plus its verbatim bonus, and half of that
  // sum is added: a segment with BM25 2.0 and bonus 1.0 gains 1.5.
  for (std::uint32_t j : reach)
    for (const auto& [i, part] : sparse_scores(index, q.again[j], std::span(&query_tokens[j], 1)))
      expanded[i] += QUERY_SHARE * part;
  double sum = 0.0;
  for (const auto& term : terms)
    sum += term.second;
  if (sum > 0.0) {
    std::vector<std::string> single(1);
    for (const auto& [term, weight] : terms) {
      single[0] = term;
      // Weights of 3 and 1 give shares of 0.375 and 0.125, which together make up the other half.
      const double share = QUERY_SHARE * weight / sum;
      for (const auto& [i, part] : bm25_sparse_scores(index, single))
        expanded[i] += share * part;
    }
  }
  return rank_by_score(expanded);
}

// Scores are ordered highest first, with NaN last and ties by index ascending: {1.0, NaN, 2.0,
// 1.0} ranks as 2, 0, 3, 1.
std::vector<std::uint64_t> rank_by_score(const std::vector<double>& scores) {
  std::vector<std::uint64_t> order(scores.size());
  std::iota(order.begin(), order.end(), std::uint64_t{0});
  std::sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) {
    const double x = scores[a];
    const double y = scores[b];
    const bool x_nan = std::isnan(x);
    const bool y_nan = std::isnan(y);
    if (x_nan != y_nan) return y_nan;
    if (!x_nan && x != y) return x > y;
    return a < b;
  });
  return order;
}

}  // namespace quobrel
