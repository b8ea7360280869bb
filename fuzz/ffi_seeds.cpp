// Writes the seed corpus of the ffi fuzz target into the directory given as the only argument:
// compress calls with realistic bodies of each API shape and each preset, and a few buffer-family
// programs.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Encodes a present optional text as a flag byte 1, a four-byte big-endian length and the bytes
// themselves; for example "rag" becomes 01 00 00 00 03 followed by the three letters.
std::string optional_text(const std::string& s) {
  std::string out = "\x01";
  const auto n = static_cast<std::uint32_t>(s.size());
  out += static_cast<char>(n >> 24);
  out += static_cast<char>(n >> 16);
  out += static_cast<char>(n >> 8);
  out += static_cast<char>(n);
  return out + s;
}

// Wire 0 yields a lone zero byte. Any other wire yields a flag byte 1 and then a four-byte
// big-endian value whose top three bytes are zero, so only wires below 256 come out as given; wire
// 2 gives 01 00 00 00 02.
std::string provider(int wire) {
  if (wire == 0) return std::string(1, '\0');
  return std::string("\x01\x00\x00\x00", 4) + static_cast<char>(wire);
}

std::string compress_input(const std::string& prov, const std::string& preset,
                           const std::string& body) {
  std::string out(1, '\0');  // compress, all buffers from the library
  out += '\0';
  // Both field lengths are stored in one byte each. The provider field is 1 or 5 bytes and the
  // preset field is 5 plus at most 10, so both fit. The body has no length and runs to the end of
  // the input.
  out += static_cast<char>(prov.size());
  out += static_cast<char>(preset.size());
  return out + prov + preset + body;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);

  // Builds forty log lines whose seconds run 10 to 49, since i stays below 50. The "\\n" is a
  // literal backslash and n, so it stays a JSON escape inside the body's string.
  std::string log;
  for (int i = 0; i < 40; ++i) {
    log += "2024-05-01 12:00:" + std::to_string(10 + i % 50) + " INFO job " +
           std::to_string(i % 3) + " ok\\n";
  }
  const std::vector<std::pair<int, std::string>> bodies = {
      {1,
       R"({"model":"gpt-4o","messages":[{"role":"system","content":"Be brief."},{"role":"user","content":"Summarise:\n)" +
           log +
           R"("}],"tools":[{"type":"function","function":{"name":"grep","description":"Search files for a pattern and print matching lines.","parameters":{"type":"object","properties":{"pattern":{"type":"string"}}}}}]})"},
      {1,
       R"({"model":"gpt-4o-mini","input":[{"role":"user","content":[{"type":"input_text","text":"Hello hello hello"}]}]})"},
      {2,
       R"({"model":"claude-3-5-sonnet","max_tokens":256,"system":[{"type":"text","text":"You help.","cache_control":{"type":"ephemeral"}}],"messages":[{"role":"user","content":"```python\ndef f(x):\n    return x * 2\n```\nExplain."}]})"},
      {3,
       R"({"contents":[{"role":"user","parts":[{"text":"[{\"a\":1,\"b\":2},{\"a\":3,\"b\":4},{\"a\":5,\"b\":6}]"}]}],"generationConfig":{"maxOutputTokens":64}})"},
      {0, R"({"messages":[{"role":"user","content":"no model here"}]})"},
  };
  const std::vector<std::string> presets = {"safe", "aggressive", "agent", "code", "rag", "AUTO"};
  // n is shared by both loops so that every file name is distinct: 5 bodies times 6 presets make
  // compress_0 to compress_29, and the programs follow as buffers_30 and buffers_31.
  int n = 0;
  for (const auto& [wire, body] : bodies) {
    for (const std::string& preset : presets) {
      std::ofstream(dir / ("compress_" + std::to_string(n++)), std::ios::binary)
          << compress_input(provider(wire), optional_text(preset), body);
    }
  }
  // The length arguments keep the embedded zero bytes. The literal is split after "\x03" because a
  // hex escape would otherwise swallow the following "abc".
  const std::vector<std::string> programs = {
      std::string("\x01\x00\x05\x03\x03\x02\x10\x04", 8),
      std::string("\x01\x01\x03"
                  "abc"
                  "\x02\x07\x03\x0a\x04\x05\x0d\x06\x0e\x07",
                  15),
  };
  for (const std::string& p : programs) {
    std::ofstream(dir / ("buffers_" + std::to_string(n++)), std::ios::binary) << p;
  }
  return 0;
}
