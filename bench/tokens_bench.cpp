// Token-counting throughput of the library's byte-pair encoder; driven by tokens_bench.py.
//   tokens_bench build                    time to build o200k_base (first use in this process)
//   tokens_bench count <encoding> <file>... tokens and seconds per count of each file
//   tokens_bench repeat <encoding> <utf8 text> <bytes>  the text repeated to ~bytes
//   tokens_bench once <encoding> <file>    the file's text
// repeat and once time the first count (memory fresh from the system) and the best of 4 more.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "tokens/encoding.h"

namespace {

using quobrel::tokens::EncodingId;
using Clock = std::chrono::steady_clock;

bool encoding_id(const char* name, EncodingId& id) {
  for (EncodingId e : {EncodingId::O200kHarmony, EncodingId::O200kBase, EncodingId::Cl100kBase,
                       EncodingId::P50kBase, EncodingId::P50kEdit, EncodingId::R50kBase}) {
    if (quobrel::tokens::encoding_name(e) == name) {
      id = e;
      return true;
    }
  }
  return false;
}

// Mean seconds per count over at least half a second of repeated counts.
double time_count(const quobrel::tokens::Encoding& enc, const std::string& text,
                  std::uint64_t& tokens) {
  tokens = enc.count(text);  // warm up
  int runs = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  do {
    tokens = enc.count(text);
    ++runs;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < 0.5);
  return elapsed / runs;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "build") == 0) {
    const auto start = Clock::now();
    const auto& enc = quobrel::tokens::get_encoding(EncodingId::O200kBase);
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("{\"build_seconds\": %.6f, \"tokens\": %zu}\n", s, enc.ranks().token_count());
    return 0;
  }
  EncodingId id;
  if (argc >= 4 && std::strcmp(argv[1], "count") == 0 && encoding_id(argv[2], id)) {
    const auto& enc = quobrel::tokens::get_encoding(id);
    for (int i = 3; i < argc; ++i) {
      std::ifstream in(argv[i], std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
      std::uint64_t tokens = 0;
      const double s = time_count(enc, text, tokens);
      std::printf("{\"file\": \"%s\", \"bytes\": %zu, \"tokens\": %llu, \"seconds\": %.9f}\n",
                  argv[i], text.size(), static_cast<unsigned long long>(tokens), s);
    }
    return 0;
  }
  const bool repeat = argc == 5 && std::strcmp(argv[1], "repeat") == 0;
  const bool once = argc == 4 && std::strcmp(argv[1], "once") == 0;
  if ((repeat || once) && encoding_id(argv[2], id)) {
    const auto& enc = quobrel::tokens::get_encoding(id);
    std::string text;
    if (repeat) {
      const std::string ch = argv[3];
      const std::size_t bytes = std::stoul(argv[4]);
      while (text.size() + ch.size() <= bytes)
        text += ch;
    } else {
      std::ifstream in(argv[3], std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    enc.count("warm up the character tables");
    // The first count of the text (its memory fresh from the system), then the best of a few more.
    auto start = Clock::now();
    const std::uint64_t tokens = enc.count(text);
    const double first = std::chrono::duration<double>(Clock::now() - start).count();
    double best = first;
    // TOKENS_BENCH_RUNS=0 counts once (for instruction-count profiles).
    const char* runs_env = std::getenv("TOKENS_BENCH_RUNS");
    const int runs = runs_env ? std::atoi(runs_env) : 4;
    for (int run = 0; run < runs; ++run) {
      start = Clock::now();
      enc.count(text);
      best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::printf("{\"bytes\": %zu, \"tokens\": %llu, \"seconds\": %.6f, \"best_seconds\": %.6f}\n",
                text.size(), static_cast<unsigned long long>(tokens), first, best);
    return 0;
  }
  std::fprintf(stderr,
               "usage: tokens_bench build | count <encoding> <file>... | "
               "repeat <encoding> <text> <bytes> | once <encoding> <file>\n");
  return 2;
}
