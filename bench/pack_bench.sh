#!/usr/bin/env bash
# Times packing against the floor of its work, side by side, with hyperfine:
#   pack pairs: the folder job packing 16 and 64 MiB 0x6093C image sets
#       uncompressed vs `cat` of the set's files piped to md5sum; the job on
#       a freshly copied set (cp -a) vs on a settled one; the compressed job
#       ("MP COMPRESS") at 64 MiB vs md5sum, xz -T8 in 16 KiB blocks and
#       md5sum; peak memory (/usr/bin/time) of 256 MiB packs vs the set;
#       and the program's start and end alone;
#   (b) block compression of the set's APP payload vs xz's LZMA-alone
#       encoder with the same settings on one thread;
#   (c) block compression on one thread (MPTESSALY_THREADS=1) vs the default;
#   (d) block compression of the APP payload vs `xz -T8` on 16 KiB blocks
#       (same LZMA settings as (b), LZMA2 in the xz format);
#   (e) expansion of that compressed payload vs `xz -d -T8` of xz's.
# Prints each pair's ratio. A benchmark for people, not a timed test.
#
#   bench/pack_bench.sh            (Release build in build-release/)
#   PACK_BENCH_MIB=4 PACK_BENCH_RUNS=5 bench/pack_bench.sh
#
# The pack pairs need the folder job (`MPTessaly 6093C mp IN OUT`); without
# it they are reported as skipped.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build-release}
mib=${PACK_BENCH_MIB:-16}
runs=${PACK_BENCH_RUNS:-10}

command -v hyperfine >/dev/null || { echo "pack_bench: hyperfine is missing (scripts/bootstrap installs it)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "pack_bench: /usr/bin/time is missing (scripts/bootstrap installs it)" >&2; exit 1; }
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target compress_file MPTessaly >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The jobs write PacketInfo.txt into the working folder: keep it in the scratch folder.
cd "$work"
python3 "$top/scripts/make_example_set.py" --size "$mib" "$work/set"
# The APP image's payload: everything behind its 512-byte header.
app=$(ls "$work/set"/bank0_app-*.bin)
tail -c +513 "$app" > "$work/app.bin"
mkdir -p "$work/out"

echo "machine: $(nproc) threads, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "set: $(du -b "$work/set" | cut -f1) bytes in $(ls "$work/set" | wc -l) files; APP payload $(stat -c %s "$work/app.bin") bytes"

# Runs a pair through hyperfine and prints the ratio of the first to the
# second mean.
pair() {
  local label=$1 first=$2 second=$3
  echo
  echo "== $label"
  hyperfine --style basic --warmup 1 --runs "${pair_runs:-$runs}" --export-json "$work/t.json" \
    --prepare "rm -rf '$work/out'; mkdir -p '$work/out'" "$first" "$second"
  ratio "$work/t.json" "$label"
}

# Prints the ratio of the first to the second mean of a hyperfine export.
ratio() {
  python3 - "$1" "$2" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print("ratio (%s): %.2fx  (%.3f s / %.3f s)" % (sys.argv[2], r[0]["mean"] / r[1]["mean"], r[0]["mean"], r[1]["mean"]))
PY
}

# ---- Pack pairs: the packing job against the floor of its work -------------
# Each pair prints its ratio; targets are given beside them. Sets are made by
# make_example_set.py (most of a set is its APP image).

# The example set of $1 MiB (made by pack_make_sets).
pack_set() { echo "$work/set-$1"; }

# Makes the sets and lets them settle: their files are then older than the
# few seconds a file just written is young.
pack_make_sets() {
  local mib
  for mib in "$@"; do python3 "$top/scripts/make_example_set.py" --size "$mib" "$(pack_set "$mib")" >/dev/null; done
  sleep 3
}

# A JSON job packing the set in $1 in mode $2 into $work/out.
pack_json_job() {
  local set=$1 mode=$2 job="$work/job-$(basename "$1")-${2// /_}.json"
  python3 - "$set" "$mode" "$work/out" > "$job" <<'PY'
import json, os, sys
folder, mode, out = sys.argv[1:4]
types = {"system_config-": "System Config File", "bank0_rom_patch-": "Bank0 ROM Patch Image",
         "bank0_boot_loader-": "Bank0 Secure Boot Loader Image", "bank0_app-": "Bank0 APP Image",
         "bank0_app_data1-": "Bank0 APP Data1 File"}
images = {}
for name in sorted(os.listdir(folder)):
    for stem, kind in types.items():
        if name.startswith(stem) and "-" not in name[len(stem):]:
            images[kind] = {"Path": os.path.join(folder, name)}
print(json.dumps({"IC Type": "6093C", "Pack Mode": mode, "Flash Map": os.path.join(folder, "flash map.ini"),
                  "Output": {"Path": out}, "Images": images}, indent=1))
PY
  echo "$job"
}

# The pairs of short commands (a tenth of a second or so) take three times
# the runs: on a shared machine one slow run moves their mean a lot.
fast_runs=$((runs * 3))

# Uncompressed folder job vs `cat | md5sum` of the same set.
pack_pair_uncompressed() {
  local set
  set=$(pack_set "$1")
  pair_runs=$fast_runs pair "pack $1 MiB: uncompressed folder job vs cat | md5sum (target $2x)" \
    "$build/MPTessaly 6093C mp '$set' '$work/out'" "cat '$set'/* | md5sum"
}

# The same job on a set copied just now (cp -a: new inodes and change
# times) vs on the settled set. Two jobs of about the same time whose runs
# are now and then slowed by the copy's writeback: six times the runs.
pack_pair_fresh_copy() {
  local set
  set=$(pack_set "$1")
  echo
  echo "== pack $1 MiB: freshly copied set (cp -a) vs settled set (target 1.1x)"
  hyperfine --style basic --warmup 1 --runs "$((fast_runs * 2))" --export-json "$work/t.json" \
    --prepare "rm -rf '$work/out' '$work/fresh'; mkdir -p '$work/out'; cp -a '$set' '$work/fresh'" \
    --prepare "rm -rf '$work/out'; mkdir -p '$work/out'" \
    "$build/MPTessaly 6093C mp '$work/fresh' '$work/out'" "$build/MPTessaly 6093C mp '$set' '$work/out'"
  ratio "$work/t.json" "fresh copy vs settled"
}

# The compressed job ("MP COMPRESS") vs hashing the input, compressing it
# with xz on 8 threads in 16 KiB blocks with the pack's LZMA settings, and
# hashing the output.
pack_pair_compressed() {
  local set app job
  set=$(pack_set "$1")
  app=$(ls "$set"/bank0_app-*.bin)
  job=$(pack_json_job "$set" "MP COMPRESS")
  pair "pack $1 MiB: compressed job vs md5sum; xz -T8 (16 KiB blocks); md5sum (target 1.3x)" \
    "$build/MPTessaly '$job'" \
    "md5sum '$app' && xz -T8 --block-size=16KiB --lzma2=dict=4KiB,lc=3,lp=0,pb=2 -c '$app' > '$work/out/app.xz' && md5sum '$work/out/app.xz'"
}

# Peak resident memory of one job on a $1 MiB set ($2: "uncompressed" is
# the folder job, "compressed" the JSON job "MP COMPRESS") against the
# set's size.
pack_peak_memory() {
  local set kib bytes
  set=$(pack_set "$1")
  local cmd=("$build/MPTessaly" 6093C mp "$set" "$work/out")
  [ "$2" = compressed ] && cmd=("$build/MPTessaly" "$(pack_json_job "$set" "MP COMPRESS")")
  rm -rf "$work/out"; mkdir -p "$work/out"
  kib=$(/usr/bin/time -f %M "${cmd[@]}" 2>&1 >/dev/null | tail -1)
  bytes=$(du -b --apparent-size "$set" | cut -f1)
  echo
  echo "== pack $1 MiB: peak memory of the $2 job vs the set (target 2.2x)"
  python3 -c 'import sys; k, b = int(sys.argv[1]), int(sys.argv[2]); print("ratio (peak RSS vs set): %.2fx  (%.0f MB / %.0f MB)" % (k * 1024 / b, k * 1024 / 1e6, b / 1e6))' "$kib" "$bytes"
}

pack_pairs() {
  pack_make_sets 16 64 256
  pack_pair_uncompressed 16 2.0
  pack_pair_uncompressed 64 2.0
  pack_pair_fresh_copy 16
  pack_pair_compressed 64
  pack_peak_memory 256 uncompressed
  pack_peak_memory 256 compressed
  # The start-up and end of the program alone, which every job pays, vs an
  # empty C program's: a few milliseconds each, so many runs.
  printf 'int main(void) { return 0; }\n' > "$work/empty.c"
  cc -O2 -o "$work/empty" "$work/empty.c"
  echo
  echo "== start and end: MPTessaly --no-such-option vs an empty C program (target 3x)"
  hyperfine --style basic --warmup 10 --runs "$((runs * 10))" -N --ignore-failure --export-json "$work/t.json" \
    "$build/MPTessaly --no-such-option" "$work/empty"
  ratio "$work/t.json" "start and end vs an empty C program"
}

if (rm -rf "$work/out" && mkdir -p "$work/out" && "$build/MPTessaly" 6093C mp "$work/set" "$work/out") >/dev/null 2>&1; then
  pack_pairs
else
  echo
  echo "== pack pairs skipped: this build has no folder job (MPTessaly 6093C mp IN OUT)"
fi
# ---- End of the pack pairs ---------------------------------------------------

compress="$build/compress_file '$work/app.bin' '$work/out/app.img'"
xz="xz --format=lzma --lzma1=dict=4KiB,lc=3,lp=0,pb=2 -T1 -c '$work/app.bin' > '$work/out/app.lzma'"
pair "(b) xz -T1 vs block compression" "$xz" "$compress"
pair "(c) MPTESSALY_THREADS=1 vs default" "MPTESSALY_THREADS=1 $compress" "$compress"

# ---- Block compression and expansion against multi-threaded xz -------------
# (d) and (e): ours first, so a ratio at or below 1.00x meets xz.
xzt8="xz --format=xz --lzma2=dict=4KiB,lc=3,lp=0,pb=2 --block-size=16KiB -T8 -c '$work/app.bin' > '$work/app.xz'"
pair "(d) block compression vs xz -T8 (16 KiB blocks)" "$compress" "$xzt8"
# The compressed inputs of (e) live outside out/, which each run empties.
"$build/compress_file" "$work/app.bin" "$work/app.img" && eval "$xzt8"
expand="$build/compress_file -d '$work/app.img' '$work/app.back'"
pair_runs=$fast_runs pair "(e) block expansion vs xz -d -T8" "$expand" "xz -d -T8 -c '$work/app.xz' > '$work/app.xzback'"
cmp -s "$work/app.back" "$work/app.bin" || { echo "pack_bench: the expansion differs from the payload" >&2; exit 1; }
# ---- end of (d) and (e) ---------------------------------------------------------
