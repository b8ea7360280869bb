// A fresh process's first call against a warm call, on a 100 KB OpenAI request with non-ASCII
// text (the sample agent turn plus multilingual prose). Prints one line: the first call's time,
// the best of the warm calls and their difference, in milliseconds of the thread's CPU time.
// bench/cold_start.sh runs it in several fresh processes and reports the medians.
//
// Usage: cold_start [preset] [warm calls]
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "config/presets.h"
#include "engine.h"
#include "json/parse.h"
#include "json/write.h"

namespace {

using namespace quobrel;

std::string request_body() {
  std::ifstream in(std::string(QUOBREL_SOURCE_DIR) + "/examples/agent_chat.json", std::ios::binary);
  std::ostringstream raw;
  raw << in.rdbuf();
  json::Value body = json::parse(raw.str()).value();
  const char* prose[] = {
      "Die Größe des Caches wurde verdoppelt; danach lief der Build 37 % schneller.\n",
      "Le déploiement a échoué à l’étape « migration » : la base était verrouillée.\n",
      "Сборка завершилась с ошибкой: не найден заголовок «zlib.h».\n",
      "构建失败：找不到头文件 zlib.h，请安装 zlib1g-dev 后重试。\n",
      "ビルドは成功しましたが、テストが 3 件失敗しました。\n",
      "Ο έλεγχος ολοκληρώθηκε — 12 προειδοποιήσεις × 3 αρχεία…\n",
      "Αποτυχία: 😀 emoji, naïve café, coöperate, façade, jalapeño.\n"};
  std::string text;
  for (int i = 0; raw.str().size() + text.size() < 100 * 1024; ++i)
    text += std::to_string(i) + ". " + prose[i % 7];
  json::Object message;
  message.set("role", json::Value("user"));
  message.set("content", json::Value(text));
  body.get("messages")->if_array()->push_back(json::Value(std::move(message)));
  std::string out;
  json::write_compact(body, out);
  return out;
}

// The calling thread's CPU time, in milliseconds: on a busy machine it varies far less than the
// wall clock.
double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double call_ms(const std::string& body, const DenseConfig& config) {
  const double start = cpu_ms();
  const auto result = run_pipeline(body, Provider::OpenAi, config);
  const double end = cpu_ms();
  if (!result.ok()) std::exit(1);
  return end - start;
}

}  // namespace

int main(int argc, char** argv) {
  const char* preset = argc > 1 ? argv[1] : "agent";
  const int warm_calls = argc > 2 ? std::atoi(argv[2]) : 20;
  const DenseConfig config = *resolve_preset(preset);
  const std::string body = request_body();
  const double first = call_ms(body, config);
  double warm = 1e300;
  for (int i = 0; i < warm_calls; ++i)
    warm = std::min(warm, call_ms(body, config));
  std::printf("bytes %zu first %.3f warm %.3f extra %.3f\n", body.size(), first, warm,
              first - warm);
  return 0;
}
