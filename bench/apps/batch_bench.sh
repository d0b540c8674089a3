#!/usr/bin/env bash
# Files and pages per second of `zelkit batch convert --to pdf` over 1,000 G4 pages (100 files
# of 10 A4 pages at 300 dpi from the virtual scanner) on 1, 2, 4, 8 and all cores, against
# tiff2pdf in a shell loop under GNU parallel with the same cores, and through an 8-shard Slurm
# array on a single-node Slurm of this machine. Medians of RUNS runs (default 3).
#   bench/apps/batch_bench.sh BUILD_DIR [RUNS]
# Needs scripts/deps --bench (parallel) and, for the Slurm row, scripts/deps --cluster.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: batch_bench.sh BUILD_DIR [RUNS]}" && pwd)
runs=${2:-3}
zelkit=$build/bin/zelkit
work=$(mktemp -d)
trap '"$top/scripts/cluster/local-slurm" stop "$work/slurm" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
export ZELKIT_CONFIG=$work/zelkit.ini ZELKIT_SETTINGS=$work/settings
cd "$work"

"$zelkit" scan --dpi 300 --pages 10 --tag FeederSheets=10 -c g4 -o seed.tif >/dev/null
mkdir in
for i in $(seq -w 1 100); do cp seed.tif "in/f$i.tif"; done
ls "$work"/in/*.tif >manifest.txt
pages=1000 files=100

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
seconds() {  # runs "$@" RUNS times after a warm-up; prints the median wall time
  "$@" >/dev/null 2>&1
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    echo "$end - $start" | bc
  done | median
}
row() {  # name cores seconds
  printf '%-28s %5s %8.2f s %8.1f files/s %8.1f pages/s\n' "$1" "$2" "$3" \
    "$(echo "$files / $3" | bc -l)" "$(echo "$pages / $3" | bc -l)"
}

cores=$(nproc)
echo "1,000 G4 pages (100 files x 10 A4 300 dpi), $cores cores, medians of $runs runs"
for j in 1 2 4 8 "$cores"; do
  [[ $j -le $cores ]] || continue
  ours=$(seconds bash -c "rm -rf out && '$zelkit' batch -q -j $j -m manifest.txt --out out convert --to pdf")
  row "zelkit batch convert" "$j" "$ours"
  if command -v parallel >/dev/null && command -v tiff2pdf >/dev/null; then
    peer=$(seconds bash -c "rm -rf peer && mkdir peer && parallel -j $j tiff2pdf -o peer/{/.}.pdf {} :::: manifest.txt")
    row "tiff2pdf under parallel" "$j" "$peer"
  fi
done

if command -v slurmctld >/dev/null; then
  eval "$("$top/scripts/cluster/local-slurm" start "$work/slurm")"
  slurm=$(seconds bash -c "rm -rf array && '$top/scripts/cluster/slurm-batch' --zelkit '$zelkit' -m manifest.txt --out array --shards 8 --cpus 1 --wait convert --to pdf")
  row "slurm-batch, 8 shards x 1 cpu" 8 "$slurm"
fi
