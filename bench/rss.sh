#!/usr/bin/env bash
# Peak resident memory of the C host over request bodies, for two builds side by side:
#   bench/rss.sh BODY_DIR OLD_HOST NEW_HOST [PRESET]
# Prints, per body, its size and each host's maximum RSS (GNU time) as MiB and as a multiple of
# the body. Each run is capped at 6 GiB of address space so a runaway run fails instead of
# crowding the machine.
# A library fresh from the linker can sit in the page cache as large folios, which the kernel maps
# 2 MiB at a time (FilePmdMapped in smaps): that adds megabytes of resident read-only data that a
# copy of the same file does not show. For figures comparable between builds, give the hosts
# copies of their libraries (cp, then --lib) through a wrapper that execs them.
set -euo pipefail
dir=$1
old=$2
new=$3
preset=${4:-agent}
# GNU time's report goes to a scratch file: the body directory may be read-only or shared.
report=$(mktemp)
trap 'rm -f "$report"' EXIT
printf '%-26s %10s %12s %8s %12s %8s\n' body MB old_MiB old_x new_MiB new_x
for body in "$dir"/*.json; do
  size=$(stat -L -c %s "$body")
  line="$(printf '%-26s %10.2f' "$(basename "$body" .json)" "$(echo "$size / 1000000" | bc -l)")"
  for host in "$old" "$new"; do
    kb=$( (ulimit -v 6291456; /usr/bin/time -v "$host" "$body" --preset "$preset" --summary \
            >/dev/null 2>"$report" || true); grep 'Maximum resident' "$report" | awk '{print $NF}')
    line+="$(printf ' %12.1f %8.2f' "$(echo "$kb / 1024" | bc -l)" "$(echo "$kb * 1024 / $size" | bc -l)")"
  done
  echo "$line"
done
