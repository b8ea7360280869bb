#!/usr/bin/env bash
# Compresses one request body through the exported interface and prints the result.
#   scripts/run.sh [file] [--preset NAME] [--provider NAME]
# Without a file it compresses the bundled sample, examples/sample_request.json ("-" reads
# standard input). The compressed body goes to standard output, the report to standard error.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

ARGS=()
FILE=""
while [ $# -gt 0 ]; do
  case "$1" in
    --preset|--provider)
      if [ $# -lt 2 ]; then echo "run.sh: $1 needs a value" >&2; exit 2; fi
      ARGS+=("$1" "$2"); shift 2 ;;
    -h|--help)
      echo "usage: scripts/run.sh [file] [--preset NAME] [--provider NAME]"; exit 0 ;;
    -) FILE="-"; shift ;;
    -*) echo "run.sh: unknown option $1" >&2; exit 2 ;;
    *)
      if [ -n "$FILE" ]; then echo "run.sh: only one file" >&2; exit 2; fi
      FILE="$1"; shift ;;
  esac
done
if [ -z "$FILE" ]; then
  FILE="$ROOT/examples/sample_request.json"
elif [ "$FILE" != "-" ]; then
  FILE="$(cd "$(dirname "$FILE")" && pwd)/$(basename "$FILE")"
fi

bash "$ROOT/scripts/setup.sh" >&2
cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$ROOT/build" -j "$(nproc)" --target quobrel_host quobrel_ffi >&2

exec "$ROOT/build/quobrel_host" "$FILE" "${ARGS[@]}"
