// Skeletons of Python code must stay Python: every rewrite, under every decision, is checked with
// Python's own parser (the ast module). Real files of the machine's Python library are used when
// present, besides a few small sources written here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "stages/code/functions.h"

namespace quobrel::code {
namespace {

namespace fs = std::filesystem;

// Three small Python sources covering decorators, properties and their setters, static and async
// methods, nested functions, lambdas, one-line definitions, match statements, comment lines
// between methods, and definitions inside if and try blocks.
const char* const kOwnSources[] = {
    R"(import functools


class Shape:
    """A shape."""

    @property
    def area(self):
        return self._w * self._h

    @area.setter
    def area(self, value):
        raise AttributeError("read only")

    @staticmethod
    def unit(): return Shape()


class OnlyMethods:
    def a(self):
        x = 1
        y = 2
        z = 3
        w = 4
        v = 5
        u = 6
        return x + y + z + w + v + u

    async def b(self):  # trailing comment
        await self.a()
)",
    R"(def outer(n):
    def inner(k):
        return k * 2
    return [inner(i) for i in range(n)]


if True:
    def conditional():
        pass
else:
    def conditional():
        return 1

lam = lambda x: x + 1

def one_liner(a, b=2, *args, **kw): return a; b

def with_docstring():
    """Only a docstring."""

@functools.lru_cache(maxsize=None)
@functools.wraps(print)
def decorated(x: int) -> int:
    match x:
        case 1:
            return 1
        case _:
            return 0
)",
    R"(class Empty:
    def only(self):
        # a comment line
        return None
    # a comment between methods

    def second(self):

        return 2


try:
    def in_try():
        return 1
except Exception:
    pass
)"};

std::string read_file(const fs::path& p) {
  // Binary mode keeps the bytes unchanged, so carriage returns and encodings reach the
  // skeletonizer and Python exactly as on disk.
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Some dozens of library files of moderate size, chosen by a fixed rule.
std::vector<std::string> library_sources() {
  // Scans only the top level of each /usr/lib/python3.* directory for .py files of 2,000 to 60,000
  // bytes; errors are kept in ec instead of thrown, so a machine with no such directory yields no
  // files and only the own sources are checked.
  std::vector<fs::path> found;
  std::error_code ec;
  for (const fs::directory_entry& dir : fs::directory_iterator("/usr/lib", ec)) {
    const std::string name = dir.path().filename().string();
    if (!name.starts_with("python3.") || !dir.is_directory()) continue;
    for (const fs::directory_entry& e : fs::directory_iterator(dir.path(), ec)) {
      if (e.is_regular_file() && e.path().extension() == ".py") {
        const auto size = e.file_size(ec);
        if (!ec && size >= 2000 && size <= 60000) found.push_back(e.path());
      }
    }
  }
  // The directory iterator's order is unspecified, so sorting makes the choice of files the same
  // on every run.
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  // The stride keeps roughly 60 files: 300 found gives step 5 and 60 files, while 90 found gives
  // step 1 and all 90; fewer than 60 found gives all of them.
  const std::size_t step = std::max<std::size_t>(1, found.size() / 60);
  for (std::size_t i = 0; i < found.size(); i += step)
    out.push_back(read_file(found[i]));
  return out;
}

TEST(PythonSkeletonOracle, SkeletonsParseUnderEveryDecision) {
  std::vector<std::string> sources(std::begin(kOwnSources), std::end(kOwnSources));
  for (std::string& s : library_sources())
    sources.push_back(std::move(s));
  const LanguageProfile py = *language_profile("py");
  using D = BodyDecision;

  const fs::path dir =
      fs::temp_directory_path() / ("quobrel_python_skeleton_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Per source: the original, then one skeleton per decision pattern.
  constexpr int kVariants = 5;
  std::size_t changed = 0;
  std::size_t functions_seen = 0;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::string& code = sources[i];
    const std::vector<FunctionRecord> functions = collect_functions(code, py);
    functions_seen += functions.size();
    const std::size_t n = functions.size();
    // The four patterns give every function a decision: all kept, all dropped, a Drop/Keep/Elide
    // cycle and a Keep/Drop alternation; with n = 4 the last two are Drop, Keep, Elide, Drop and
    // Keep, Drop, Keep, Drop.
    std::vector<std::vector<D>> patterns = {
        std::vector<D>(n, D::Keep), std::vector<D>(n, D::Drop), {}, {}};
    for (std::size_t k = 0; k < n; ++k) {
      patterns[2].push_back(k % 3 == 0 ? D::Drop : k % 3 == 1 ? D::Keep : D::Elide);
      patterns[3].push_back(k % 2 == 0 ? D::Keep : D::Drop);
    }
    // outputs[0] is the source itself and outputs[1] the skeleton with no decision list, so the
    // four patterns bring the count to kVariants + 1 = 6.
    std::vector<std::string> outputs = {code, skeletonize_code(code, py, std::nullopt)};
    for (const std::vector<D>& p : patterns)
      outputs.push_back(skeletonize_code(code, py, p));
    ASSERT_EQ(outputs.size(), static_cast<std::size_t>(kVariants + 1));
    EXPECT_EQ(outputs[2], code);  // all kept
    // Counts sources whose skeleton with no decision list differs from the original, to show that
    // rewrites did happen.
    if (outputs[1] != code) ++changed;
    // Files are named i_v.py, the names the oracle script rebuilds from the source count and the
    // variant count.
    for (std::size_t v = 0; v < outputs.size(); ++v)
      std::ofstream(dir / (std::to_string(i) + "_" + std::to_string(v) + ".py"), std::ios::binary)
          << outputs[v];
  }
  EXPECT_GT(functions_seen, 20u);
  // Guards against a run that checks little: more than 20 functions in all, and more than half of
  // the sources changed.
  EXPECT_GT(changed, sources.size() / 2);

  // The script skips any source whose original Python itself rejects, so only rewrites of parsable
  // code can fail; each failing variant is written as "i_v", one per line, and an empty file means
  // none failed.
  std::ofstream(dir / "oracle.py") << R"(import ast, os, sys
d, count, variants = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
out = []
for i in range(count):
    def ok(v):
        try:
            ast.parse(open(os.path.join(d, '%d_%d.py' % (i, v)), 'rb').read())
            return True
        except (SyntaxError, ValueError):
            return False
    if not ok(0):
        continue
    for v in range(1, variants + 1):
        if not ok(v):
            out.append('%d_%d' % (i, v))
open(os.path.join(d, 'failures.txt'), 'w').write('\n'.join(out))
)";
  const std::string cmd = std::string(QUOBREL_PYTHON) + " " + (dir / "oracle.py").string() + " " +
                          dir.string() + " " + std::to_string(sources.size()) + " " +
                          std::to_string(kVariants);
  // A nonzero status means the interpreter or script did not run through; the command is printed
  // with the failure.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::string failures = read_file(dir / "failures.txt");
  EXPECT_EQ(failures, "") << "skeletons that Python rejects (source_variant), kept in " << dir;
  // The directory is removed only when every skeleton parsed, so failing files stay for
  // inspection.
  if (failures.empty()) fs::remove_all(dir);
}

}  // namespace
}  // namespace quobrel::code
