// Build-time generator: turns a rank table (<name>.bpe, written by gen_bpe_data.py) into the
// lookup tables the library embeds and reads in place (<name>.bpt), or writes the
// pre-tokenisation class bits of U+0000..U+FFFF (one byte each).
//
// Usage: gen_bpe_tables <in.bpe> <out.bpt>
//        gen_bpe_tables --char-classes <out.bin>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "tokens/bpe_ranks.h"
#include "tokens/char_class.h"

namespace {

void write_file(const char* path, const std::vector<unsigned char>& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write the output");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: gen_bpe_tables <in.bpe> <out.bpt> | --char-classes <out>\n");
    return 2;
  }
  try {
    if (std::string_view(argv[1]) == "--char-classes") {
      std::vector<unsigned char> classes(0x10000);
      for (std::uint32_t cp = 0; cp < 0x10000; ++cp)
        classes[cp] = quobrel::tokens::detail::compute_class(cp);
      write_file(argv[2], classes);
      return 0;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<unsigned char> ranks((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    if (!in && !in.eof()) throw std::runtime_error("cannot read the rank table");
    const std::vector<unsigned char> tables =
        quobrel::tokens::BpeRanks::build_tables(ranks.data(), ranks.data() + ranks.size());
    write_file(argv[2], tables);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gen_bpe_tables: %s: %s\n", argv[1], e.what());
    return 1;
  }
  return 0;
}
