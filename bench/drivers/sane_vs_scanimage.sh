#!/usr/bin/env bash
# Pages per second of a scan from SANE's test backend, whole processes side by side:
#   zelkit scan -d sane  (NativeDriver("sane") -> ifwrite, one multi-page TIFF)
#   scanimage --batch    (one TIFF per page)
# with the same options, uncompressed. Uses a SANE configuration of its own (only the test
# backend), never the machine's.
#   bench/drivers/sane_vs_scanimage.sh [BUILD_DIR] [PAGES] [DPI] [MODE]
#   (defaults: build, 10 pages, 300 dpi, Color; MODE is Color or Gray)
# The files are written under TMPDIR (TMPDIR=/dev/shm leaves the disk out: zelkit makes its file
# durable with fsync before it takes its name, scanimage does not). RUNS sets hyperfine's runs.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
pages=${2:-10}
dpi=${3:-300}
mode=${4:-Color}
[[ "$build" = /* ]] || build="$top/$build"
zelkit="$build/bin/zelkit"
for tool in "$zelkit" scanimage hyperfine; do
  command -v "$tool" >/dev/null 2>&1 || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'test\n' >"$work/dll.conf"
printf 'number_of_devices 1\n' >"$work/test.conf"
export SANE_CONFIG_DIR="$work" ZELKIT_CONFIG="$work/zelkit.ini" ZELKIT_SETTINGS="$work/settings.ini"
unset ZELKIT_TRACE

zelkit_mode=$([[ "$mode" == Color ]] && echo color || echo gray)
# A 200 x 200 mm page of the test backend's colour pattern.
zelkit_cmd="'$zelkit' scan -d sane --model test:0 --mode $zelkit_mode --dpi $dpi \
  --tag 'test-picture=Color pattern' --tag br-x=200 --tag br-y=200 -n $pages -c none \
  -o '$work/zelkit.tif' >/dev/null"
scanimage_cmd="scanimage -d test:0 --mode $mode --resolution $dpi \
  --test-picture 'Color pattern' -x 200 -y 200 --format=tiff \
  --batch='$work/scanimage%d.tif' --batch-count=$pages >/dev/null 2>&1"

hyperfine --style basic --warmup 1 --runs "${RUNS:-5}" --export-json "$work/times.json" \
  -n "zelkit scan" "$zelkit_cmd" -n "scanimage --batch" "$scanimage_cmd"

python3 - "$work/times.json" "$pages" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
pages = int(sys.argv[2])
rate = {r["command"]: pages / r["mean"] for r in results}
for name, value in rate.items():
    print(f"{name:20s} {value:8.2f} pages/s")
z, s = rate["zelkit scan"], rate["scanimage --batch"]
print(f"zelkit scan takes {s / z:.2f} times as long as scanimage --batch")
PY
