// Measures the text-kind test's code rule on the labelled set that bench/text_kind_set.py builds:
// the share of source files recognised as code and the share of prose texts and logs taken for
// code, per group and in all, and the files it gets wrong.
//
//   text_kind_eval [SET_DIR]   (default: build/text_kind_set under the source tree)
//   text_kind_eval --lines FILE   (each line of FILE with its shape)

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "stages/shared/text_kind.h"

namespace {

struct Tally {
  std::size_t files = 0;
  std::size_t code = 0;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

// Prints each non-blank line of a file with the shape the code rule gives it when judged alone.
int show_lines(const std::string& path) {
  const std::string text = read_file(path);
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const quobrel::CodeEvidence e = quobrel::code_evidence(line);
    const char* shape = e.code      ? "code"
                        : e.text    ? "text"
                        : e.comment ? "comm"
                        : e.neither ? "    "
                                    : "";
    if (*shape || !line.empty()) std::printf("%-4s | %s\n", shape, line.substr(0, 150).c_str());
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--lines") return show_lines(argv[2]);
  const std::string dir =
      argc > 1 ? argv[1] : std::string(QUOBREL_SOURCE_DIR) + "/build/text_kind_set";
  std::ifstream manifest(dir + "/manifest.tsv");
  if (!manifest) {
    std::fprintf(stderr, "no %s/manifest.tsv: run bench/text_kind_set.py first\n", dir.c_str());
    return 2;
  }
  std::map<std::string, Tally> groups;  // "label/group"
  std::map<std::string, Tally> labels;
  std::map<std::string, std::map<std::string, std::size_t>> kinds;  // label -> kind -> files
  std::vector<std::string> wrong;
  std::string row;
  while (std::getline(manifest, row)) {
    std::istringstream fields(row);
    std::string label, group, path, origin;
    std::getline(fields, label, '\t');
    std::getline(fields, group, '\t');
    std::getline(fields, path, '\t');
    std::getline(fields, origin, '\t');
    const std::string text = read_file(dir + "/" + path);
    const bool code = quobrel::looks_like_code(text);
    const quobrel::TextKind kind = quobrel::text_kind(text);
    ++kinds[label][std::string(quobrel::text_kind_name(kind))];
    for (Tally* t : {&groups[label + "/" + group], &labels[label]}) {
      ++t->files;
      t->code += code ? 1 : 0;
    }
    if (code != (label == "code")) {
      const quobrel::CodeEvidence e = quobrel::code_evidence(text);
      wrong.push_back(label + "\t" + (code ? "code " : "other") + "\tc" + std::to_string(e.code) +
                      " t" + std::to_string(e.text) + " m" + std::to_string(e.comment) + " n" +
                      std::to_string(e.neither) + "\t" + path + "\t" + origin);
    }
  }
  for (const auto& [name, t] : groups)
    std::printf("%-22s %4zu files  %5.1f %% code\n", name.c_str(), t.files,
                t.files ? 100.0 * static_cast<double>(t.code) / static_cast<double>(t.files) : 0.0);
  for (const auto& [label, by_kind] : kinds) {
    std::printf("%s by text_kind:", label.c_str());
    for (const auto& [kind, n] : by_kind)
      std::printf(" %s=%zu", kind.c_str(), n);
    std::printf("\n");
  }
  std::printf("\nmisclassified (label, taken for, evidence, file, origin):\n");
  for (const std::string& line : wrong)
    std::printf("  %s\n", line.c_str());
  const Tally& code = labels["code"];
  const Tally& other = labels["other"];
  std::printf(
      "\nsource files recognised as code:       %zu / %zu = %.1f %%\n", code.code, code.files,
      code.files ? 100.0 * static_cast<double>(code.code) / static_cast<double>(code.files) : 0.0);
  std::printf(
      "prose texts and logs taken for code:   %zu / %zu = %.1f %%\n", other.code, other.files,
      other.files ? 100.0 * static_cast<double>(other.code) / static_cast<double>(other.files)
                  : 0.0);
  return 0;
}
