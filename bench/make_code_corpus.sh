#!/usr/bin/env bash
# Gathers about 1 MB of real source code per grammar language into DIR/<tag>.txt, for
# code_bounds_bench. Sources are the language runtimes and headers Debian installs
# (golang-go, ruby, openjdk-17-source, rust-src, python3, libc headers, the global npm
# packages' JavaScript). Languages with no source on the machine get a short
# hand-written module repeated to size.
#   bench/make_code_corpus.sh DIR
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="${1:?usage: make_code_corpus.sh DIR}"
mkdir -p "$OUT"
LIMIT=$((1024 * 1024))

# Concatenates the files read from standard input (sorted, so the corpus is the same each run)
# until LIMIT bytes.
gather() {
  local out="$1" total=0 f size files
  : > "$out"
  mapfile -t files < <(sort)
  for f in "${files[@]}"; do
    [ -f "$f" ] || continue
    size=$(stat -c %s "$f")
    if [ "$size" -gt 200000 ]; then continue; fi
    cat "$f" >> "$out"
    printf '\n' >> "$out"
    total=$((total + size + 1))
    if [ "$total" -ge "$LIMIT" ]; then break; fi
  done
  # Too little source on the machine: repeat what there is.
  if [ "$(stat -c %s "$out")" -lt "$LIMIT" ] && [ -s "$out" ]; then
    cp "$out" "$out.src" && repeat_to_size "$out.src" "$out" && rm "$out.src"
  fi
}

# Repeats a file's content until LIMIT bytes.
repeat_to_size() {
  local src="$1" out="$2"
  : > "$out"
  while [ "$(stat -c %s "$out")" -lt "$LIMIT" ]; do cat "$src" >> "$out"; done
}

find /usr/include -maxdepth 2 -name '*.h' | gather "$OUT/c.txt"
find /usr/include/c++ /usr/src -name '*.cpp' 2>/dev/null | gather "$OUT/cpp.txt"
find -L /usr/lib/go/src -name '*.go' ! -name '*_test.go' 2>/dev/null | gather "$OUT/go.txt"
find /usr/lib/ruby -name '*.rb' 2>/dev/null | gather "$OUT/ruby.txt"
find /usr/lib/rustlib/src/rust/library /usr/src -name '*.rs' 2>/dev/null | gather "$OUT/rust.txt"
PYLIB="$(python3 -c 'import sysconfig; print(sysconfig.get_paths()["stdlib"])')"
find "$PYLIB" -maxdepth 1 -name '*.py' | gather "$OUT/python.txt"
find /usr/lib/node_modules -name '*.js' ! -name '*.min.js' -path '*/lib/*' 2>/dev/null | gather "$OUT/javascript.txt"
find / -xdev -name '*.php' 2>/dev/null | gather "$OUT/php.txt"
find / -xdev -name '*.ts' ! -name '*.d.ts' 2>/dev/null | gather "$OUT/typescript.txt"
find /usr/lib/node_modules -name '*.cs' 2>/dev/null | gather "$OUT/csharp.txt"
JAVA_SRC="$(ls /usr/lib/jvm/*/lib/src.zip 2>/dev/null | head -1 || true)"
if [ -n "$JAVA_SRC" ]; then
  TMP="$(mktemp -d)"
  (cd "$TMP" && unzip -q -o "$JAVA_SRC" 'java.base/java/util/*' 2>/dev/null || true)
  find "$TMP" -name '*.java' | gather "$OUT/java.txt"
  rm -rf "$TMP"
fi
# TSX takes TypeScript without angle-bracket casts; the TypeScript corpus stands in for it.
cp "$OUT/typescript.txt" "$OUT/tsx.txt"
for lang in kotlin swift zig; do
  repeat_to_size "$ROOT/bench/code_samples/sample.$lang" "$OUT/$lang.txt"
done
wc -c "$OUT"/*.txt
