#!/usr/bin/env bash
# Start-up cost of the tool as whole processes, beside tiffinfo on the same file: `zelkit info`
# of a one-page TIFF (a 300 dpi A4 CCITT G4 page from vscan), `zelkit --version`, and a
# one-page `zelkit render` (a 1/8 thumbnail to PNG, so the loading of the rendering libraries
# and drivers shows rather than the encoder). hyperfine runs every command RUNS times (after a
# warm-up) in each of ROUNDS rounds; the table gives, per command, the median of the round
# medians with their spread (min-max) and the ratio to tiffinfo's median.
#   bench/zelkit/startup.sh [BUILD_DIR] [RUNS]
# Environment: ZELKIT_STARTUP_ROUNDS (default 5); ZELKIT_STARTUP_BASELINE=OTHER_BUILD_DIR adds
# the same zelkit commands of another build to every round, so two builds alternate on the
# same machine state (before and after a change).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
runs=${2:-200}
rounds=${ZELKIT_STARTUP_ROUNDS:-5}
baseline=${ZELKIT_STARTUP_BASELINE:-}
for tool in hyperfine tiffinfo python3; do
  command -v "$tool" >/dev/null || { echo "startup.sh needs $tool" >&2; exit 2; }
done
[[ -x $build/bin/zelkit ]] || { echo "no $build/bin/zelkit: build first" >&2; exit 2; }
if [[ -n $baseline ]]; then
  baseline=$(cd "$baseline" && pwd)
  [[ -x $baseline/bin/zelkit ]] || { echo "no $baseline/bin/zelkit" >&2; exit 2; }
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Settings and the driver configuration of this run only, none of the user's.
export ZELKIT_CONFIG=$work/zelkit.ini ZELKIT_SETTINGS=$work/settings.ini
export XDG_CONFIG_HOME=$work
unset ZELKIT_DRIVER_DIR ZELKIT_TRACE
"$build/bin/zelkit" -q scan -n 1 --dpi 300 --mode bw -c g4 -o "$work/one.tif" >/dev/null
cd "$work"

commands=()
names=()
add() { names+=("$1"); commands+=("$2"); }
add "tiffinfo" "tiffinfo one.tif"
for side in new old; do
  dir=$build
  if [[ $side = old ]]; then
    [[ -n $baseline ]] || continue
    dir=$baseline
  fi
  label=""
  [[ -n $baseline ]] && label=" ($side)"
  add "zelkit info$label" "$dir/bin/zelkit info one.tif"
  add "zelkit --version$label" "$dir/bin/zelkit --version"
  add "zelkit render 1/8$label" "$dir/bin/zelkit render one.tif --scale 1/8 -o thumb.png"
done

echo "machine: $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg); $rounds rounds of $runs runs" >&2
hyperfine_args=()
for i in "${!commands[@]}"; do hyperfine_args+=(-n "${names[$i]}" "${commands[$i]}"); done
for round in $(seq "$rounds"); do
  echo "round $round of $rounds" >&2
  hyperfine -N -w 20 -r "$runs" --style none --export-json "$work/round$round.json" \
    "${hyperfine_args[@]}" >/dev/null
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2

python3 - "$work" "$rounds" <<'PY'
import json, statistics, sys
folder, rounds = sys.argv[1], int(sys.argv[2])
medians = {}
order = []
for r in range(1, rounds + 1):
    with open(f"{folder}/round{r}.json") as f:
        for result in json.load(f)["results"]:
            name = result["command"]
            if name not in medians:
                medians[name] = []
                order.append(name)
            medians[name].append(result["median"] * 1000)
peer = statistics.median(medians["tiffinfo"])
print(f"{'command':<28} {'median ms':>10} {'spread (min-max)':>18} {'x tiffinfo':>11}")
for name in order:
    values = medians[name]
    m = statistics.median(values)
    print(f"{name:<28} {m:>10.2f} {min(values):>8.2f}-{max(values):<9.2f} {m / peer:>11.2f}")
PY
