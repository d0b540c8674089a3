#!/usr/bin/env bash
# PDF beside the tools people use, as whole processes (hyperfine):
#   G4 TIFF -> PDF     zelkit convert   vs tiff2pdf
#   PDF -> G4 TIFF     zelkit convert   vs pdfimages -ccitt (raw fax data only) and
#                                          pdfimages -tiff + tiffcp -c g4
#   describing a PDF   zelkit info      vs pdfinfo
# on 20 A4 pages of text at 300 dpi, made here with ghostscript.
#   bench/zeltiffn/pdf_peers.sh [BUILD_DIR]     (default: build)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
zelkit=$build/bin/zelkit
[[ -x "$zelkit" ]] || { echo "no $zelkit: build first" >&2; exit 1; }
for tool in hyperfine gs ps2pdf tiff2pdf tiffcp pdfimages pdfinfo; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Twenty pages of lines of words, like a typed letter.
{
  echo "%!PS"
  echo "<< /PageSize [595 842] >> setpagedevice /Times-Roman findfont 11 scalefont setfont"
  words=(the quick brown fox jumps over lazy dog imaging document scanner page archive letter)
  for ((p = 0; p < 20; p++)); do
    for ((y = 800; y > 40; y -= 14)); do
      line=""
      for ((w = 0; w < 14; w++)); do line+="${words[$(((p * 31 + y * 7 + w * 13) % 14))]} "; done
      echo "50 $y moveto ($line) show"
    done
    echo "showpage"
  done
} > doc.ps
ps2pdf -sPAPERSIZE=a4 doc.ps text.pdf
gs -q -sDEVICE=tiffg4 -r300 -o g4.tif text.pdf
tiff2pdf -o scan.pdf g4.tif

run() {
  hyperfine -N --warmup 2 --runs 20 --export-json "$1.json" "${@:2}" >/dev/null
  python3 - "$1.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
base = r[0]["mean"]
for x in r:
    print(f"  {x['mean'] * 1000:8.1f} ms ± {x['stddev'] * 1000:5.1f}  {x['mean'] / base:5.2f}x  {x['command']}")
PY
}

echo "G4 TIFF -> PDF (20 pages):"
run to_pdf "tiff2pdf -o peer.pdf g4.tif" "$zelkit convert g4.tif ours.pdf"
echo "PDF -> G4 TIFF (20 pages):"
mkdir -p raw tif
run to_tiff "pdfimages -ccitt scan.pdf raw/p" \
  "bash -c 'pdfimages -tiff scan.pdf tif/p && tiffcp -c g4 tif/*.tif peer.tif'" \
  "$zelkit convert scan.pdf ours.tif"
echo "describing a PDF (20 pages):"
run info "pdfinfo scan.pdf" "$zelkit info scan.pdf"
