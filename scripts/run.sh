#!/usr/bin/env bash
# Compresses request bodies through the exported interface and prints the result.
#   scripts/run.sh [file] [--preset NAME] [--provider NAME]
#   scripts/run.sh --all
# Without a file it compresses the default sample, examples/agent_chat.json, under the automatic
# preset ("-" reads standard input): the compressed body goes to standard output, the report to
# standard error. --all compresses every sample of examples/samples.txt under the preset that
# suits it and prints one summary line per sample.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

ARGS=()
FILE=""
ALL=0
while [ $# -gt 0 ]; do
  case "$1" in
    --preset|--provider)
      if [ $# -lt 2 ]; then echo "run.sh: $1 needs a value" >&2; exit 2; fi
      ARGS+=("$1" "$2"); shift 2 ;;
    --all) ALL=1; shift ;;
    -h|--help)
      echo "usage: scripts/run.sh [file] [--preset NAME] [--provider NAME] | scripts/run.sh --all"
      exit 0 ;;
    -) FILE="-"; shift ;;
    -*) echo "run.sh: unknown option $1" >&2; exit 2 ;;
    *)
      if [ -n "$FILE" ]; then echo "run.sh: only one file" >&2; exit 2; fi
      FILE="$1"; shift ;;
  esac
done
if [ "$ALL" -eq 1 ] && { [ -n "$FILE" ] || [ "${#ARGS[@]}" -gt 0 ]; }; then
  echo "run.sh: --all takes no file and no options" >&2; exit 2
fi
if [ -z "$FILE" ]; then
  FILE="$ROOT/examples/agent_chat.json"
  if [ "${#ARGS[@]}" -eq 0 ]; then ARGS=(--preset auto); fi
elif [ "$FILE" != "-" ]; then
  FILE="$(cd "$(dirname "$FILE")" && pwd)/$(basename "$FILE")"
fi

bash "$ROOT/scripts/setup.sh" >&2
cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$ROOT/build" -j "$(nproc)" --target quobrel_host quobrel_ffi >&2

if [ "$ALL" -eq 1 ]; then
  # Each line of samples.txt: file, provider, preset.
  while read -r sample provider preset; do
    case "$sample" in ''|'#'*) continue ;; esac
    "$ROOT/build/quobrel_host" "$ROOT/examples/$sample" --provider "$provider" \
      --preset "$preset" --summary
  done < "$ROOT/examples/samples.txt"
  exit 0
fi

exec "$ROOT/build/quobrel_host" "$FILE" "${ARGS[@]}"
