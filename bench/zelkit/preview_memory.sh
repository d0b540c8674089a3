#!/usr/bin/env bash
# Peak memory and time of reduced previews of large pages: `zelkit render PAGE --scale S -o
# out.png` as a whole process (peak resident set from /usr/bin/time, seconds wall clock),
# median and spread of RUNS runs, for an A3 600 dpi colour page (7016 x 9921) stored in
# strips, in tiles and as one strip (Deflate and JPEG), and an A3 600 dpi bi-level page (one
# CCITT G4 strip, strips and tiles).
#   bench/zelkit/preview_memory.sh [BUILD_DIR] [RUNS]
# The pages are made once in $ZELKIT_BENCH_PAGES (default: a temporary folder).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
runs=${2:-5}
zelkit=$build/bin/zelkit
[[ -x $zelkit ]] || { echo "no $zelkit: build first" >&2; exit 2; }
out=$(mktemp -d)
cleanup=("$out")
pages=${ZELKIT_BENCH_PAGES:-}
if [[ -z $pages ]]; then
  pages=$(mktemp -d)
  cleanup+=("$pages")
fi
mkdir -p "$pages"
trap 'rm -rf "${cleanup[@]}"' EXIT

make_pages() {
  [[ -f $pages/a3-bilevel-tiles.tif ]] && return
  echo "making the pages in $pages" >&2
  python3 - "$pages" <<'PY'
import sys
w, h = 7016, 9921
folder = sys.argv[1]
# A colour page with smooth tones and detail: each row a shifted copy of a varied base row.
base = bytes((x * 7 + (x * x >> 9)) & 255 for x in range(3 * w + 4096))
with open(folder + "/a3.ppm", "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (w, h))
    for y in range(h):
        k = (y * 13) % 4096
        f.write(base[k:k + 3 * w])
# A bi-level page: bands of text-like runs and white space.
wb = (w + 7) // 8
lines = [bytes(((x * 37 + y * 11) % 7 == 0) * 0xF0 for x in range(wb)) for y in range(64)]
white = bytes(wb)
with open(folder + "/a3.pbm", "wb") as f:
    f.write(b"P4\n%d %d\n" % (w, h))
    for y in range(h):
        f.write(lines[y % 64] if (y // 64) % 3 else white)
PY
  ppm2tiff -c zip -r 16 -R 600 "$pages/a3.ppm" "$pages/a3-color-strips.tif"
  ppm2tiff -c zip -r "$((9921))" -R 600 "$pages/a3.ppm" "$pages/a3-color-onestrip.tif"
  ppm2tiff -c jpeg -r 9921 -R 600 "$pages/a3.ppm" "$pages/a3-color-onestrip-jpeg.tif"
  tiffcp -t -w 256 -l 256 -c zip "$pages/a3-color-strips.tif" "$pages/a3-color-tiles.tif"
  ppm2tiff -c g4 -r 9921 -R 600 "$pages/a3.pbm" "$pages/a3-bilevel-g4.tif"
  ppm2tiff -c zip -r 64 -R 600 "$pages/a3.pbm" "$pages/a3-bilevel-strips.tif"
  tiffcp -t -w 512 -l 512 -c g4 "$pages/a3-bilevel-strips.tif" "$pages/a3-bilevel-tiles.tif"
  rm -f "$pages/a3.ppm" "$pages/a3.pbm"
}

# Median and spread (min-max) of a column of numbers.
stats() { sort -n | awk '{v[NR]=$1} END {m=(NR%2)?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2; printf "%s (%s-%s)", m, v[1], v[NR]}'; }

measure() {
  local page=$1 scale=$2; shift 2
  local mem=() secs=()
  for ((i = 0; i < runs; i++)); do
    local line
    line=$({ /usr/bin/time -f '%M %e' "$zelkit" render "$pages/$page" --scale "$scale" "$@" \
      -o "$out/out.png" >/dev/null; } 2>&1 | tail -1)
    mem+=("${line% *}")
    secs+=("${line#* }")
  done
  printf '%-28s %-5s %-10s peak MB %-22s seconds %s\n' "$page" "$scale" "$*" \
    "$(printf '%s\n' "${mem[@]}" | awk '{printf "%.1f\n", $1/1024}' | stats)" \
    "$(printf '%s\n' "${secs[@]}" | stats)"
}

make_pages
echo "zelkit render, $runs runs: median (min-max)"
for page in a3-color-strips.tif a3-color-tiles.tif a3-color-onestrip.tif a3-color-onestrip-jpeg.tif; do
  measure "$page" 1/8
  measure "$page" 1/4
done
for page in a3-bilevel-g4.tif a3-bilevel-strips.tif a3-bilevel-tiles.tif; do
  measure "$page" 1/8
  measure "$page" 1/8 --smooth
done
