// The retrieve stage and its parts on ordinary prose and on inputs crafted against them. Read the
// figures as ratios within one run:
//   - sentence mode: 10 MB of prose against 1 MB (linear: about 10x);
//   - each crafted input against ordinary prose of the same size and mode (unclosed and
//     unterminated protected tags, tiny paragraphs, text without a sentence end, one paragraph of
//     identical sentences in segment mode);
//   - segment mode with BM25 and query expansion on 20,000 paragraphs against 2,000;
//   - MMR picks on 2,000 segments against the centrality ranking of the same segments;
//   - the stage on 200 long texts with a query message of 100,000 distinct words against the
//     same texts with a short question, in either mode (each text costs its own length, not the
//     query's).
//   - the text-kind test that decides whether a text is compressed at all, against compressing
//     the same 1 MB of prose in sentence mode;
//   - 1 MB of prose with a fenced code block every few paragraphs, and 1 MB of nothing but tiny
//     fenced blocks, against ordinary prose of the same size and mode.
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "json/parse.h"
#include "json/write.h"
#include "pipeline/stage.h"
#include "provider/adapter.h"
#include "request/request_text.h"
#include "stages/retrieve/span.h"
#include "stages/retrieve/stage.h"

namespace {

using quobrel::RetrieveSettings;

constexpr std::size_t MB = 1 << 20;

const std::vector<std::string>& vocabulary() {
  static const std::vector<std::string> words = [] {
    const char* const base[] = {
        "harbour", "market",  "engine",  "server",   "deploy",  "weather", "customer", "invoice",
        "latency", "cluster", "ticket",  "schedule", "branch",  "report",  "river",    "mountain",
        "garden",  "library", "station", "village",  "bridge",  "forest",  "museum",   "factory",
        "kitchen", "window",  "letter",  "journey",  "meeting", "budget",  "network",  "storage",
        "request", "answer",  "problem", "solution", "history", "science", "painting", "music"};
    std::vector<std::string> out;
    for (const char* w : base)
      out.emplace_back(w);
    // Rarer words, so paragraphs differ in vocabulary as real ones do.
    for (int i = 0; i < 400; ++i)
      out.push_back("term" + std::to_string(i));
    return out;
  }();
  return words;
}

// Ordinary prose: sentences of 8 to 20 words, five sentences a paragraph.
std::string prose(std::size_t bytes, std::uint32_t seed = 1, bool paragraphs = true) {
  std::mt19937 rng(seed);
  const std::vector<std::string>& words = vocabulary();
  std::string text;
  text.reserve(bytes + 256);
  int sentence = 0;
  while (text.size() < bytes) {
    const int length = 8 + static_cast<int>(rng() % 13);
    for (int w = 0; w < length; ++w) {
      std::string word = words[rng() % 40 < 30 ? rng() % 40 : 40 + rng() % 400];
      if (w == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
      text += word;
      text += w + 1 < length ? " " : ". ";
    }
    if (paragraphs && ++sentence % 5 == 0) text += "\n\n";
  }
  return text;
}

std::vector<std::string> question() {
  return quobrel::lower_words("What does the report say about the latency of the cluster?");
}

RetrieveSettings sentence_mode() {
  RetrieveSettings s;
  s.sentence = true;
  s.keep_ratio = 0.35;
  return s;
}

RetrieveSettings segment_mode() {
  RetrieveSettings s;
  s.keep_ratio = 0.35;
  return s;
}

void run_text(benchmark::State& state, const std::string& text, const RetrieveSettings& settings,
              const std::vector<std::string>& terms) {
  for (auto _ : state)
    benchmark::DoNotOptimize(quobrel::compress_text(text, terms, settings));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The whole stage on an OpenAI request body, each run on a fresh copy.
void run_stage(benchmark::State& state, const std::string& body, const RetrieveSettings& settings) {
  quobrel::StageContext base;
  base.body = quobrel::json::parse(body).value();
  const quobrel::ProviderAdapter& adapter = *quobrel::adapter_for(quobrel::Provider::OpenAi);
  quobrel::RetrieveStage stage(settings);
  quobrel::Extras extras;
  for (auto _ : state) {
    state.PauseTiming();
    quobrel::StageContext context = base;
    state.ResumeTiming();
    benchmark::DoNotOptimize(stage.run(context, adapter, extras));
  }
}

// The whole stage on a request holding one long document and a question.
void BM_StageSentenceProse(benchmark::State& state) {
  const std::string doc = prose(static_cast<std::size_t>(state.range(0)) * MB);
  const std::string body = R"({"model":"gpt-4o","messages":[{"role":"assistant","content":)" +
                           quobrel::json::to_compact(quobrel::json::Value(doc)) +
                           R"(},{"role":"user","content":"What about the cluster latency?"}]})";
  run_stage(state, body, sentence_mode());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_StageSentenceProse)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

// The whole stage on 200 long texts of 2 KB; the query message is a short question (first
// argument 0) or 1 MB of distinct words (1); sentence mode (second argument 0) or segment mode.
void BM_StageManyTextsQuery(benchmark::State& state) {
  std::string query = "What about the cluster latency?";
  if (state.range(0) == 1)
    for (int i = 0; i < 100000; ++i)
      query += " word" + std::to_string(i);
  std::string body = R"({"model":"gpt-4o","messages":[)";
  for (std::uint32_t i = 0; i < 200; ++i)
    body += R"({"role":"assistant","content":)" +
            quobrel::json::to_compact(quobrel::json::Value(prose(2000, i + 1))) + "},";
  body += R"({"role":"user","content":)" + quobrel::json::to_compact(quobrel::json::Value(query)) +
          "}]}";
  run_stage(state, body, state.range(1) == 0 ? sentence_mode() : segment_mode());
}
BENCHMARK(BM_StageManyTextsQuery)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

void BM_SentenceOrdinary1MB(benchmark::State& state) {
  run_text(state, prose(MB), sentence_mode(), question());
}
BENCHMARK(BM_SentenceOrdinary1MB)->Unit(benchmark::kMillisecond);

void BM_KindTest1MB(benchmark::State& state) {
  const std::string text = prose(MB);
  for (auto _ : state)
    benchmark::DoNotOptimize(quobrel::keeps_as_written(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_KindTest1MB)->Unit(benchmark::kMillisecond);

// Prose with a twelve-line fenced Python block after every fourth paragraph.
std::string with_fences() {
  const std::string base = prose(MB);
  const std::string block =
      "```python\ndef latency(cluster):\n    total = 0\n    for node in cluster.nodes:\n"
      "        total += node.latency\n\n    if not cluster.nodes:\n        return 0\n"
      "    return total / len(cluster.nodes)\n\n\nprint(latency(main_cluster))\n```\n\n";
  std::string text;
  text.reserve(base.size() + base.size() / 8);
  std::size_t pos = 0;
  int paragraph = 0;
  while (pos < base.size() && text.size() < MB) {
    std::size_t end = base.find("\n\n", pos);
    end = end == std::string::npos ? base.size() : end + 2;
    text.append(base, pos, end - pos);
    if (++paragraph % 4 == 0) text += block;
    pos = end;
  }
  return text;
}

void BM_SentenceFenced1MB(benchmark::State& state) {
  run_text(state, with_fences(), sentence_mode(), question());
}
BENCHMARK(BM_SentenceFenced1MB)->Unit(benchmark::kMillisecond);

void BM_SegmentFenced1MB(benchmark::State& state) {
  run_text(state, with_fences(), segment_mode(), question());
}
BENCHMARK(BM_SegmentFenced1MB)->Unit(benchmark::kMillisecond);

// Nothing but tiny fenced blocks: one unit each.
void BM_SentenceTinyFences1MB(benchmark::State& state) {
  std::string text;
  for (int i = 0; text.size() < MB; ++i)
    text += "```\ncluster latency " + std::to_string(i) + "\n```\n";
  run_text(state, text, sentence_mode(), question());
}
BENCHMARK(BM_SentenceTinyFences1MB)->Unit(benchmark::kMillisecond);

// 30,000 opening tags that never close, spread through 1 MB of prose.
std::string with_tags(const std::string& tag) {
  const std::string base = prose(MB);
  std::string text;
  text.reserve(base.size() + 30000 * tag.size());
  const std::size_t step = base.size() / 30000;
  for (std::size_t i = 0; i < 30000; ++i) {
    text.append(base, i * step, step);
    text += tag;
  }
  text.resize(MB);
  return text;
}

void BM_SentenceUnclosedTags1MB(benchmark::State& state) {
  run_text(state, with_tags("<system> "), sentence_mode(), question());
}
BENCHMARK(BM_SentenceUnclosedTags1MB)->Unit(benchmark::kMillisecond);

void BM_SentenceTagsWithoutGt1MB(benchmark::State& state) {
  run_text(state, with_tags(" <system"), sentence_mode(), question());
}
BENCHMARK(BM_SentenceTagsWithoutGt1MB)->Unit(benchmark::kMillisecond);

void BM_SegmentOrdinary1MB(benchmark::State& state) {
  run_text(state, prose(MB), segment_mode(), question());
}
BENCHMARK(BM_SegmentOrdinary1MB)->Unit(benchmark::kMillisecond);

void BM_SegmentTinyParagraphs(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 100000; ++i)
    text += "Item " + std::to_string(i) + ".\n\n";
  text.resize(std::max(text.size(), MB), ' ');
  run_text(state, text, segment_mode(), question());
}
BENCHMARK(BM_SegmentTinyParagraphs)->Unit(benchmark::kMillisecond);

void BM_SentenceOrdinary10MB(benchmark::State& state) {
  run_text(state, prose(10 * MB), sentence_mode(), question());
}
BENCHMARK(BM_SentenceOrdinary10MB)->Unit(benchmark::kMillisecond);

void BM_SentenceNoSentenceEnd10MB(benchmark::State& state) {
  std::string text = prose(10 * MB, 1, false);
  for (char& c : text)
    if (c == '.') c = ',';
  text[0] = 'x';
  run_text(state, text, sentence_mode(), question());
}
BENCHMARK(BM_SentenceNoSentenceEnd10MB)->Unit(benchmark::kMillisecond);

// One paragraph without blank lines: TextTiling decides.
void BM_SegmentOneParagraphOrdinary1MB(benchmark::State& state) {
  run_text(state, prose(MB, 1, false), segment_mode(), question());
}
BENCHMARK(BM_SegmentOneParagraphOrdinary1MB)->Unit(benchmark::kMillisecond);

// Flat similarity across every gap.
void BM_SegmentOneParagraphIdentical1MB(benchmark::State& state) {
  std::string text;
  while (text.size() < MB)
    text += "The report says the cluster latency rose again after the deploy. ";
  run_text(state, text, segment_mode(), question());
}
BENCHMARK(BM_SegmentOneParagraphIdentical1MB)->Unit(benchmark::kMillisecond);

// Segment mode: BM25 with expansion (a query of at most four tokens always expands).
void BM_SegmentBm25Paragraphs(benchmark::State& state) {
  const std::size_t paragraphs = static_cast<std::size_t>(state.range(0));
  // About 500 bytes a paragraph.
  const std::string text = prose(paragraphs * 500, 7);
  const std::vector<std::string> terms = quobrel::lower_words("cluster latency");
  run_text(state, text, segment_mode(), terms);
}
BENCHMARK(BM_SegmentBm25Paragraphs)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

std::vector<std::string> segments(std::size_t n) {
  std::vector<std::string> out;
  const std::string text = prose(n * 500, 3);
  std::size_t pos = 0;
  while (out.size() < n) {
    const std::size_t end = text.find("\n\n", pos);
    out.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return out;
}

void BM_CentralityRanking2000(benchmark::State& state) {
  const std::vector<quobrel::WordSet> sets = quobrel::segment_word_sets(segments(2000));
  for (auto _ : state)
    benchmark::DoNotOptimize(quobrel::centrality_ranking(sets));
}
BENCHMARK(BM_CentralityRanking2000)->Unit(benchmark::kMillisecond);

void BM_MmrPicks2000(benchmark::State& state) {
  const std::vector<quobrel::WordSet> sets = quobrel::segment_word_sets(segments(2000));
  const std::vector<std::uint64_t> ranked = quobrel::centrality_ranking(sets);
  for (auto _ : state)
    benchmark::DoNotOptimize(quobrel::mmr_picks(ranked, sets, 700, 0.5));
}
BENCHMARK(BM_MmrPicks2000)->Unit(benchmark::kMillisecond);

}  // namespace
