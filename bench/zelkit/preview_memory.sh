#!/usr/bin/env bash
# Peak memory and time of reduced previews of large pages: `zelkit render PAGE --scale S -o
# out.png` as a whole process (peak resident set from /usr/bin/time, seconds wall clock),
# median and spread of RUNS runs, for an A3 600 dpi colour page (7016 x 9921) stored in
# strips, in tiles and as one strip (Deflate and JPEG), and an A3 600 dpi bi-level page (one
# CCITT G4 strip, strips and tiles), and two A3 PDF pages: one of vector drawing and text
# (rendered at 600 dpi) and two that are a single stored image (the colour page, zlib and JPEG).
#   bench/zelkit/preview_memory.sh [BUILD_DIR] [RUNS] [ONLY]
# ONLY, when given, keeps the rows whose page name contains it (pdf, tif, bilevel, ...).
# The pages are made once in $ZELKIT_BENCH_PAGES (default: a temporary folder).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
runs=${2:-5}
only=${3:-}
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
  [[ -f $pages/a3-vector.pdf ]] || make_vector_pdf "$pages/a3-vector.pdf"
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

# An A3 page of colour fills, curves and text, no images.
make_vector_pdf() {
  python3 - "$1" <<'PY'
import sys, zlib
ops = []
for i in range(60):
    for j in range(40):
        x, y = 20 + j * 20, 30 + i * 19
        ops.append("%.3f %.3f %.3f rg %d %d 14 12 re f" % ((i * 7 % 10) / 10, (j * 3 % 10) / 10, 0.5, x, y))
for k in range(200):
    ops.append("0 0 %.2f RG 1.5 w %d 40 m %d 600 %d 900 %d 1150 c S" % (k / 200, 30 + 4 * k, 500 - k, 100 + 3 * k, 800 - 2 * k))
ops.append("BT /F1 11 Tf 0 0 0 rg")
for line in range(90):
    ops.append("1 0 0 1 40 %d Tm (Line %d of a page of vector drawing and text, set in Helvetica at 11 points.) Tj" % (1150 - 12 * line, line))
ops.append("ET")
content = zlib.compress("\n".join(ops).encode())
objects = [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 842 1191] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
    b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(content) + content + b"\nendstream",
    b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
]
out = bytearray(b"%PDF-1.4\n")
offsets = []
for n, body in enumerate(objects, 1):
    offsets.append(len(out))
    out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
for o in offsets:
    out += b"%010d 00000 n \n" % o
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
open(sys.argv[1], "wb").write(out)
PY
}

# Median and spread (min-max) of a column of numbers.
stats() { sort -n | awk '{v[NR]=$1} END {m=(NR%2)?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2; printf "%s (%s-%s)", m, v[1], v[NR]}'; }

measure() {
  local page=$1 scale=$2; shift 2
  [[ -z $only || $page == *"$only"* ]] || return 0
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
[[ -f $pages/a3-image.pdf ]] || "$zelkit" convert "$pages/a3-color-strips.tif" "$pages/a3-image.pdf" >/dev/null
[[ -f $pages/a3-jpeg.pdf ]] ||
  "$zelkit" convert "$pages/a3-color-onestrip-jpeg.tif" "$pages/a3-jpeg.pdf" >/dev/null
echo "zelkit render, $runs runs: median (min-max)"
for page in a3-color-strips.tif a3-color-tiles.tif a3-color-onestrip.tif a3-color-onestrip-jpeg.tif; do
  measure "$page" 1/8
  measure "$page" 1/4
done
for page in a3-bilevel-g4.tif a3-bilevel-strips.tif a3-bilevel-tiles.tif; do
  measure "$page" 1/8
  measure "$page" 1/8 --smooth
done
measure a3-vector.pdf 1/8 --pdf-dpi 600
measure a3-vector.pdf 1/4 --pdf-dpi 600
measure a3-vector.pdf 1/8
measure a3-image.pdf 1/8
measure a3-image.pdf 1/4
measure a3-jpeg.pdf 1/8
