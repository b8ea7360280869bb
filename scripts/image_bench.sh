#!/usr/bin/env bash
# Shrinks a 4000 x 3000 photo-like JPEG and PNG with shrink_image and with ImageMagick
# (`convert -filter Lanczos -resize WxH!`, default threads and one thread) to the same sizes in the
# same run, and prints how many times faster shrink_image is. Not part of CI.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
bash scripts/setup.sh

if ! [ -x /usr/bin/convert ]; then
  echo "image_bench: installing imagemagick"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends imagemagick
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j 8 --target image_bench
OUT="$(mktemp)"
trap 'rm -f "$OUT"' EXIT
build/bench/image_bench --benchmark_min_time="${MIN_TIME:-2}" --benchmark_out="$OUT" \
  --benchmark_out_format=json

python3 - "$OUT" <<'PY'
import json, sys
rows = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"] if "error_occurred" not in b}
def ms(name):
    b = rows.get(name)
    return None if b is None else b["real_time"]
print()
print(f"{'image':<22}{'shrink_image':>14}{'convert':>12}{'ratio':>8}{'convert -1t':>14}{'ratio':>8}")
for fmt in ("Jpeg", "Png"):
    for arg, label in (("0", "google 3072x2304"), ("1", "anthropic 1237x928")):
        ours = ms(f"BM_Shrink{fmt}/{arg}/real_time")
        im = ms(f"BM_Magick{fmt}/{arg}/real_time")
        im1 = ms(f"BM_Magick{fmt}1Thread/{arg}/real_time")
        if ours is None or im is None:
            print(f"{fmt} {label}: missing results")
            continue
        r = im / ours
        r1 = (im1 / ours) if im1 else float("nan")
        print(f"{fmt.lower() + ' ' + label:<22}{ours:>11.0f} ms{im:>9.0f} ms{r:>7.2f}x"
              f"{(im1 or float('nan')):>11.0f} ms{r1:>7.2f}x")
print("ratio: ImageMagick time / shrink_image time (above 1: shrink_image is faster)")
PY
