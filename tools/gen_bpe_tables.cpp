// Build-time generator: turns a rank table (<name>.bpe, written by gen_bpe_data.py) into the
// lookup tables the library embeds and reads in place (<name>.bpt).
//
// Usage: gen_bpe_tables <in.bpe> <out.bpt>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <vector>

#include "tokens/bpe_ranks.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: gen_bpe_tables <in.bpe> <out.bpt>\n");
    return 2;
  }
  try {
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<unsigned char> ranks((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    if (!in && !in.eof()) throw std::runtime_error("cannot read the rank table");
    const std::vector<unsigned char> tables =
        quobrel::tokens::BpeRanks::build_tables(ranks.data(), ranks.data() + ranks.size());
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(tables.data()),
              static_cast<std::streamsize>(tables.size()));
    if (!out) throw std::runtime_error("cannot write the tables");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gen_bpe_tables: %s: %s\n", argv[1], e.what());
    return 1;
  }
  return 0;
}
