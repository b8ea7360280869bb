#!/usr/bin/env bash
# The first call of a fresh process against a warm call, over several fresh processes: prints
# each run and the medians (milliseconds) of the first call, the warm call and their difference.
#
# Usage: bench/cold_start.sh [build dir] [preset] [runs]
set -euo pipefail
build=${1:-build}
preset=${2:-agent}
runs=${3:-11}
cmake --build "$build" --target cold_start >/dev/null
for _ in $(seq "$runs"); do "$build/bench/cold_start" "$preset" 20; done | tee /dev/stderr |
  awk '{f[NR]=$4; w[NR]=$6; e[NR]=$8}
       function median(a, n,   i, j, t) {
         for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
         return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
       }
       END { printf "median over %d fresh processes: first %.2f ms, warm %.2f ms, extra %.2f ms, ratio %.2f\n",
             NR, median(f, NR), median(w, NR), median(e, NR), median(f, NR) / median(w, NR) }'
