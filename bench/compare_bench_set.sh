#!/usr/bin/env bash
# Builds bench/bench_set_bench.cpp against two Release build directories (an older tree's and
# this one's) and runs both binaries in turns over the same bench set, then prints ms per MB
# (CPU time of the calling thread; the pipeline runs on it alone) and old/new ratios.
#
#   [BENCH_FILTER=REGEX] [BENCH_SOURCE=FILE] bench/compare_bench_set.sh SET_DIR OLD_BUILD [NEW_BUILD] [ROUNDS]
#
# BENCH_SOURCE is the benchmark file to build (bench/bench_set_bench.cpp by default, which any
# older tree can take; bench/stage_set_bench.cpp needs a tree that has the interfaces it uses).
#
# SET_DIR comes from bench/make_bench_set.py. Each build directory must hold libquobrel.a and
# the compile_commands.json and build.ninja of its tree (bench/pipeline_bench is built the same
# way, so its flags and libraries are reused).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
set_dir=$(cd "$1" && pwd)
old_build=$(cd "$2" && pwd)
new_build=$(cd "${3:-$root/build}" && pwd)
rounds=${4:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build_against() {
  local dir=$1 out=$2
  python3 - "$dir" "$source" "$out" <<'PY'
import json, shlex, subprocess, sys
build, source, out = sys.argv[1:4]
command = next(e["command"] for e in json.load(open(build + "/compile_commands.json"))
               if e["file"].endswith("bench/pipeline_bench.cpp"))
args = shlex.split(command)
i = args.index("-o")
args[i + 1] = out + ".o"
args[-1] = source
subprocess.run(args, check=True, cwd=build)
libs = None
lines = open(build + "/build.ninja").read().splitlines()
for n, line in enumerate(lines):
    if line.startswith("build bench/pipeline_bench:"):
        for follow in lines[n + 1:n + 8]:
            if follow.strip().startswith("LINK_LIBRARIES = "):
                libs = follow.strip()[len("LINK_LIBRARIES = "):]
        break
subprocess.run([args[0], "-O3", out + ".o", "-o", out] + shlex.split(libs), check=True, cwd=build)
PY
}

echo "building against $old_build and $new_build" >&2
source=$(realpath "${BENCH_SOURCE:-$root/bench/bench_set_bench.cpp}")
build_against "$old_build" "$work/old" &
build_against "$new_build" "$work/new" &
wait %1 && wait %2

for round in $(seq "$rounds"); do
  for side in old new; do
    QUOBREL_BENCH_SET="$set_dir" "$work/$side" --benchmark_format=json --benchmark_filter="${BENCH_FILTER:-.}" \
      --benchmark_min_time=1 >"$work/$side.$round.json" 2>/dev/null
  done
done

python3 - "$work" "$rounds" "$set_dir" <<'PY'
import json, os, statistics, sys
work, rounds, set_dir = sys.argv[1], int(sys.argv[2]), sys.argv[3]
mb = sum(os.path.getsize(os.path.join(set_dir, f)) for f in os.listdir(set_dir)
         if f.endswith(".json")) / 1e6
times = {}
for side in ("old", "new"):
    for r in range(1, rounds + 1):
        for b in json.load(open(f"{work}/{side}.{r}.json"))["benchmarks"]:
            times.setdefault((side, b["name"]), []).append(b["cpu_time"])
order = ["BM_Agent", "BM_Aggressive", "BM_Lossless", "BM_ToolOut", "BM_Gate", "BM_GateJoined",
         "BM_Count", "BM_Ngram", "BM_CodeStages"]
names = sorted({name for _, name in times}, key=lambda n: order.index(n) if n in order else len(order))
print(f"bench set: {mb:.2f} MB; median CPU ms per MB over {rounds} alternating runs")
print(f"{'benchmark':<16}{'old ms/MB':>12}{'new ms/MB':>12}{'old/new':>10}")
for name in names:
    old = statistics.median(times[("old", name)]) / mb
    new = statistics.median(times[("new", name)]) / mb
    print(f"{name:<16}{old:>12.1f}{new:>12.1f}{old / new:>10.2f}")
PY
