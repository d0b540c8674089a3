#!/usr/bin/env bash
# Pages on all cores: 20 A4 pages at 300 dpi, bi-level (G4, from the virtual scanner), each
# decoded, turned by 90 degrees, reduced by 3 into grey and written as PNG by
# `zelkit render --pages 1-20 -j N`, and by libvips (a tiny program on libvips, each page with N
# threads); one page enlarged by 2 into grey (4960 x 7016) by `zelkit render --page 1 -j N`,
# whose rendering and PNG encoding share the threads; also `zelkit convert -j N` of the same
# file to LZW TIFF, and of its LZW copy to G4 TIFF and to PDF. N = 1, 2, 4, 8. Medians and
# spread (min-max) of RUNS runs (default 7) after a warm-up, through hyperfine; the efficiency
# column is the speed-up over -j 1 divided by N (the goal is at least 0.8).
#   bench/apps/pages_bench.sh BUILD_DIR [RUNS]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: pages_bench.sh BUILD_DIR [RUNS]}" && pwd)
runs=${2:-7}
zelkit=$build/bin/zelkit
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ZELKIT_CONFIG=$work/zelkit.ini ZELKIT_SETTINGS=$work/settings
cd "$work"

"$zelkit" -q scan --dpi 300 --mode bw --pages 20 --tag FeederSheets=20 -c g4 -o pages.tif >/dev/null
peer=
if pkg-config --exists vips; then
  # shellcheck disable=SC2046
  c++ -O2 -o vips_pages_peer "$top/bench/apps/vips_pages_peer.cpp" $(pkg-config --cflags --libs vips)
  peer=$work/vips_pages_peer
fi
mkdir out

# Median and spread of one command, in milliseconds: "median min max".
measure() {
  hyperfine --runs "$runs" --warmup 1 --style none --export-json "$work/run.json" "$1" >/dev/null
  python3 - "$work/run.json" <<'PY'
import json, sys
times = sorted(json.load(open(sys.argv[1]))["results"][0]["times"])
n = len(times)
median = times[n // 2] if n % 2 else (times[n // 2 - 1] + times[n // 2]) / 2
print(f"{median * 1000:.0f} {times[0] * 1000:.0f} {times[-1] * 1000:.0f}")
PY
}

printf '%-11s %3s %10s %14s %8s %10s %10s\n' what N median_ms spread_ms speedup efficiency ours/vips
declare -A one
"$zelkit" -q convert pages.tif pages-lzw.tif -c lzw -j 1 >/dev/null  # pages to code as G4 and PDF
for what in render page convert convert_g4 convert_pdf vips; do
  [[ $what == vips && -z $peer ]] && { echo "vips: no libvips-dev, row left out"; continue; }
  for n in 1 2 4 8; do
    case $what in
      render) command="$zelkit -q render pages.tif --pages 1-20 -o out/p%02d.png -j $n -r 90 -s 1/3 --smooth" ;;
      page) command="$zelkit -q render pages.tif --page 1 -o out/one.png -j $n -s 2 --smooth" ;;
      convert) command="$zelkit -q convert pages.tif out/c.tif -c lzw -j $n" ;;
      convert_g4) command="$zelkit -q convert pages-lzw.tif out/g.tif -c g4 -j $n" ;;
      convert_pdf) command="$zelkit -q convert pages-lzw.tif out/c.pdf -j $n" ;;
      vips) command="$peer $n pages.tif 20 out" ;;
    esac
    read -r median low high < <(measure "$command")
    [[ $n == 1 ]] && one[$what]=$median
    declare "ms_${what}_$n=$median"
    ratio=-
    if [[ $what == vips ]]; then
      ours_var="ms_render_$n"
      ratio=$(awk -v a="${!ours_var}" -v b="$median" 'BEGIN { printf "%.2f", a / b }')
    fi
    awk -v w="$what" -v n="$n" -v m="$median" -v lo="$low" -v hi="$high" -v o="${one[$what]}" \
      -v r="$ratio" 'BEGIN { printf "%-11s %3d %10d %14s %8.2f %10.2f %10s\n", w, n, m, lo "-" hi, o / m, o / m / n, r }'
  done
done
echo "machine: $(nproc) processors; load average $(cut -d' ' -f1-3 /proc/loadavg)"
