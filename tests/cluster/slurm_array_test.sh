#!/usr/bin/env bash
# zelkit batch as a Slurm job array on a single-node Slurm started for this test alone
# (scripts/cluster/local-slurm): 200 small multi-page TIFFs converted to PDF in 8 shards match a
# one-process conversion, a failing input comes back as the array's exit status and in the
# merged results, and --resume after a cancelled array finishes the rest.
#   slurm_array_test.sh ZELKIT SCRIPTS_DIR
set -euo pipefail
zelkit=$1
scripts=$2

if ! command -v slurmctld >/dev/null || ! command -v munged >/dev/null; then
  if [[ -n "${CI:-}" ]]; then
    echo "FAIL: Slurm is not installed (scripts/deps --cluster)" >&2
    exit 1
  fi
  echo "SKIP: Slurm is not installed (scripts/deps --cluster installs slurmctld, slurmd, munge)"
  exit 77
fi

work=$(mktemp -d)
cleanup() {
  "$scripts/local-slurm" stop "$work/slurm" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/*/.slurm/task-*.log; do [[ -s "$log" ]] && { echo "--- $log" >&2; cat "$log" >&2; }; done
  exit 1
}

eval "$("$scripts/local-slurm" start "$work/slurm")"
export ZELKIT_CONFIG=$work/zelkit.ini ZELKIT_SETTINGS=$work/settings
cd "$work"

# Four different scans under 200 names in five folders.
modes=(bw gray color bw)
for k in 0 1 2 3; do
  "$zelkit" scan --mode "${modes[$k]}" --pages $((k + 1)) --tag FeederSheets=$((k + 1)) \
    --dpi 75 --tag PaperSize=4 -o "seed$k.tif" >/dev/null
done
for i in $(seq 0 199); do
  mkdir -p "in/d$((i % 5))"
  cp "seed$((i % 4)).tif" "in/d$((i % 5))/f$i.tif"
done
find "$work/in" -name '*.tif' | sort >manifest.txt

"$zelkit" batch -q -m manifest.txt --base "$work" --out ref convert --to pdf >/dev/null ||
  fail "the one-process conversion failed"

# Eight shards, two CPUs each.
"$scripts/slurm-batch" --zelkit "$zelkit" -m manifest.txt --out array --shards 8 --cpus 2 --wait \
  convert --to pdf >merged.txt || fail "the array failed: $(cat merged.txt)"
grep -q '^200 inputs: 200 done, 0 failed' merged.txt || fail "merged summary: $(cat merged.txt)"
[[ $(find array -name '*.pdf' | wc -l) -eq 200 ]] || fail "not 200 outputs"
for i in $(seq 0 199); do
  ref=ref/$(realpath --relative-to="$work" "$work/in/d$((i % 5))/f$i.tif")
  ref=${ref%.tif}.pdf
  out=array/${ref#ref/}
  cmp -s "$ref" "$out" || fail "$out differs from the one-process conversion"
done
[[ $(wc -l <array/batch-results.merged.jsonl) -eq 200 ]] || fail "merged results are not 200 lines"

# A missing input fails its shard; the array's status and the merged results say so.
cp manifest.txt with-missing.txt
echo "$work/in/missing.tif" >>with-missing.txt
status=0
"$scripts/slurm-batch" --zelkit "$zelkit" -m with-missing.txt --out failing --shards 8 --wait \
  convert --to pdf >failing.txt 2>failing.err || status=$?
[[ $status -eq 1 ]] || fail "a failed input gave exit status $status"
grep -q 'some array tasks failed' failing.err || fail "no word of the failed task: $(cat failing.err)"
grep -q '"input":"'"$work"'/in/missing.tif".*"status":"failed"' failing/batch-results.merged.jsonl ||
  fail "the merged results miss the failure"

# Cancel an array once its first outputs appear, then --resume: every input is done exactly
# once.
job=$("$scripts/slurm-batch" --zelkit "$zelkit" -m manifest.txt --out resumed --shards 8 \
  convert --to pdf)
for _ in $(seq 200); do
  [[ -n "$(cat resumed/batch-results.*.jsonl 2>/dev/null)" ]] && break
  sleep 0.05
done
scancel "$job"
for _ in $(seq 100); do
  [[ -z "$(squeue -h -j "$job" 2>/dev/null)" ]] && break
  sleep 0.1
done
before=$(cat resumed/batch-results.*.jsonl 2>/dev/null | grep -c '"status":"done"' || true)
"$scripts/slurm-batch" --zelkit "$zelkit" -m manifest.txt --out resumed --shards 8 --resume --wait \
  convert --to pdf >resumed.txt || fail "the resumed array failed: $(cat resumed.txt)"
grep -q '^200 inputs: 200 done, 0 failed' resumed.txt || fail "resumed summary: $(cat resumed.txt)"
[[ $(find resumed -name '*.pdf' | wc -l) -eq 200 ]] || fail "not 200 outputs after --resume"
left=$(find resumed -name '.*.part' -o -name '.*zeltmp-*'); [[ -z "$left" ]] || fail "temporaries left behind: $left"
echo "PASS: 200 inputs in 8 shards; $before done before the cancel, the rest after --resume"
