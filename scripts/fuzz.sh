#!/usr/bin/env bash
# Builds and runs one libFuzzer target for a bounded time.
#   scripts/fuzz.sh <name> [seconds] [--build-dir DIR] [--no-build] [-- extra libFuzzer flags]
# <name> is the stem of fuzz/<name>_fuzz.cpp. Without --build-dir the target is built in
# build-fuzz/ (clang, ASan + UBSan). New corpus entries go to DIR/fuzz-corpus/<name>, crashes to
# DIR/fuzz-artifacts/<name>/; fuzz/<name>_seeds.cpp, when present, writes fresh seeds first.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

if [ $# -lt 1 ]; then
  echo "usage: scripts/fuzz.sh <name> [seconds] [--build-dir DIR] [--no-build] [-- flags]" >&2
  exit 2
fi
NAME="$1"
shift
SECONDS_TO_RUN=60
if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then
  SECONDS_TO_RUN="$1"
  shift
fi
BUILD="$ROOT/build-fuzz"
DO_BUILD=1
EXTRA=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) BUILD="$2"; shift 2 ;;
    --no-build) DO_BUILD=0; shift ;;
    --) shift; EXTRA=("$@"); break ;;
    *) echo "fuzz.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

if [ ! -f "$ROOT/fuzz/${NAME}_fuzz.cpp" ]; then
  echo "fuzz.sh: no fuzz/${NAME}_fuzz.cpp" >&2
  exit 2
fi
HAS_SEEDS=0
if [ -f "$ROOT/fuzz/${NAME}_seeds.cpp" ]; then HAS_SEEDS=1; fi

if [ "$DO_BUILD" -eq 1 ]; then
  bash "$ROOT/scripts/setup.sh"
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQUOBREL_SANITIZE=ON \
    -DQUOBREL_FUZZ=ON -DQUOBREL_BUILD_TESTS=OFF -DQUOBREL_BUILD_BENCH=OFF >/dev/null
  targets=("${NAME}_fuzz")
  if [ "$HAS_SEEDS" -eq 1 ]; then targets+=("${NAME}_fuzz_seeds"); fi
  cmake --build "$BUILD" -j "$(nproc)" --target "${targets[@]}"
fi

FUZZER="$BUILD/${NAME}_fuzz"
if [ ! -x "$FUZZER" ]; then
  echo "fuzz.sh: $FUZZER is not built" >&2
  exit 2
fi
CORPUS="$BUILD/fuzz-corpus/$NAME"
SEEDS="$BUILD/fuzz-seeds/$NAME"
ARTIFACTS="$BUILD/fuzz-artifacts/$NAME"
mkdir -p "$CORPUS" "$ARTIFACTS"
DIRS=("$CORPUS")
if [ "$HAS_SEEDS" -eq 1 ]; then
  rm -rf "$SEEDS"
  "$BUILD/${NAME}_fuzz_seeds" "$SEEDS"
  DIRS+=("$SEEDS")
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# Bounded in total time, per input (-timeout) and in memory; a crash, leak, timeout or memory
# blow-up fails the run and leaves the input in $ARTIFACTS.
exec "$FUZZER" -max_total_time="$SECONDS_TO_RUN" -timeout=30 -rss_limit_mb=2560 -max_len=16384 \
  -print_final_stats=1 -artifact_prefix="$ARTIFACTS/" "${EXTRA[@]}" "${DIRS[@]}"
