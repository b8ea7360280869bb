// The code stages ("minify-code" then "skeleton", as the code preset runs them) on one fence of
// badly formed code against one fence of real code of the same language and size, in every
// grammar language. Real code comes from bench/make_code_corpus.sh (directory in
// QUOBREL_CODE_CORPUS, default /tmp/code-corpus); a language without a corpus file is skipped.
// Badly formed kinds: lines of closers and keywords, lines of symbols with stray quotes and
// backticks, and an unterminated block comment.
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_requests.h"
#include "stages/code/minify.h"
#include "stages/code/skeleton.h"

namespace {

using quobrel::Extras;
using quobrel::StageContext;
namespace code = quobrel::code;

constexpr const char* kLanguages[] = {"c",          "cpp",        "csharp", "go",     "java",
                                      "javascript", "typescript", "tsx",    "python", "rust",
                                      "ruby",       "kotlin",     "swift",  "zig",    "php"};
constexpr const char* kKinds[] = {"real", "closers", "symbols", "open_comment"};

std::string corpus_dir() {
  const char* dir = std::getenv("QUOBREL_CODE_CORPUS");
  return dir != nullptr ? dir : "/tmp/code-corpus";
}

std::string read_corpus(const std::string& lang) {
  std::ifstream in(corpus_dir() + "/" + lang + ".txt", std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// `bytes` of a repeated line.
std::string repeat_lines(std::string_view line, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + line.size());
  while (out.size() < bytes)
    out += line;
  return out;
}

std::string comment_opener(std::string_view lang) {
  if (lang == "python") return "\"\"\"\n";
  if (lang == "ruby") return "=begin\n";
  if (lang == "zig") return "\\\\ ";
  return "/*\n";
}

// The fence body of a kind at a size; real code is repeated when the corpus is smaller.
std::string body(const std::string& lang, int kind, std::size_t bytes) {
  switch (kind) {
    case 0: {
      const std::string real = read_corpus(lang);
      if (real.empty()) return {};
      std::string out;
      while (out.size() < bytes)
        out += real;
      // Cut at a line end so the body stays whole lines.
      const std::size_t cut = out.rfind('\n', bytes);
      out.resize(cut == std::string::npos ? bytes : cut + 1);
      // A fence line inside the corpus would end the fence early.
      for (std::size_t p = 0; (p = out.find("```", p)) != std::string::npos; p += 3)
        out[p] = '\'';
      return out;
    }
    case 1:
      return repeat_lines("}}}}}}}}}} end end end ))))))\n", bytes);
    case 2:
      return repeat_lines("@@@ ### $$$ \" ' ` @@ ## $ ' \" `` ### @@@\n", bytes);
    default:
      return comment_opener(lang) +
             repeat_lines("  the rest of this file was never closed: int x = f(a, b); {\n", bytes);
  }
}

StageContext request(const std::string& text) {
  return quobrel::bench::code_request(text,
                                      "Why does the total come out wrong for the first batch?");
}

void BM_CodeStages(benchmark::State& state, std::string lang, int kind, std::size_t bytes) {
  const std::string b = body(lang, kind, bytes);
  if (b.empty()) {
    state.SkipWithError("no corpus file; run bench/make_code_corpus.sh");
    return;
  }
  const std::string text = "Here is the file:\n```" + lang + "\n" + b + "```\n";
  quobrel::testing::TestAdapter adapter;
  for (auto _ : state) {
    state.PauseTiming();
    StageContext context = request(text);
    Extras extras;
    code::MinifyCodeStage minify;
    code::SkeletonStage skeleton;
    state.ResumeTiming();
    benchmark::DoNotOptimize(minify.run(context, adapter, extras));
    benchmark::DoNotOptimize(skeleton.run(context, adapter, extras));
    state.PauseTiming();
    context = StageContext();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

// Sizes in KB from QUOBREL_CODE_BOUNDS_KB (comma-separated), default 1024.
std::vector<std::size_t> sizes() {
  const char* env = std::getenv("QUOBREL_CODE_BOUNDS_KB");
  std::vector<std::size_t> out;
  std::stringstream s(env != nullptr ? env : "1024");
  std::string item;
  while (std::getline(s, item, ','))
    if (!item.empty()) out.push_back(std::stoul(item));
  return out;
}

const bool registered = [] {
  for (const std::size_t kb : sizes())
    for (const char* lang : kLanguages)
      for (int kind = 0; kind < 4; ++kind)
        benchmark::RegisterBenchmark((std::string("BM_CodeStages/") + lang + "/" + kKinds[kind] +
                                      "/" + std::to_string(kb) + "KB")
                                         .c_str(),
                                     BM_CodeStages, std::string(lang), kind, kb * 1024)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
  return true;
}();

}  // namespace
