#!/usr/bin/env bash
# Times packing against the floor of its work, side by side, with hyperfine:
#   (a) the folder job packing a 16 MiB 0x6093C image set uncompressed
#       vs `cat` of the set's files piped to md5sum;
#   (b) block compression of the set's APP payload vs xz's LZMA-alone
#       encoder with the same settings on one thread;
#   (c) block compression on one thread (MPTESSALY_THREADS=1) vs the default;
#   (d) block compression of the APP payload vs `xz -T8` on 16 KiB blocks
#       (same LZMA settings as (b), LZMA2 in the xz format);
#   (e) expansion of that compressed payload vs `xz -d -T8` of xz's.
# Beside (a) it times what the job cannot avoid, the program's start and an
# MD5 pass over the image, and prints the floor they make.
# Prints each pair's ratio. A benchmark for people, not a timed test.
#
#   bench/pack_bench.sh            (Release build in build-release/)
#   PACK_BENCH_MIB=4 PACK_BENCH_RUNS=5 bench/pack_bench.sh
#
# (a) needs the folder job (`MPTessaly 6093C mp IN OUT`); without it that
# pair is reported as skipped.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build-release}
mib=${PACK_BENCH_MIB:-16}
runs=${PACK_BENCH_RUNS:-10}

command -v hyperfine >/dev/null || { echo "pack_bench: hyperfine is missing (scripts/bootstrap installs it)" >&2; exit 1; }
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
# The image check remembers a file's digest only once the file has been
# unchanged for three seconds (file times are coarse); images handed to a
# pack are older than that, so the set is left to settle first.
sleep 3

echo "machine: $(nproc) threads, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "set: $(du -b "$work/set" | cut -f1) bytes in $(ls "$work/set" | wc -l) files; APP payload $(stat -c %s "$work/app.bin") bytes"

# Runs a pair through hyperfine and prints the ratio of the first to the
# second mean.
pair() {
  local label=$1 first=$2 second=$3
  echo
  echo "== $label"
  hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$work/t.json" \
    --prepare "rm -rf '$work/out'; mkdir -p '$work/out'" "$first" "$second"
  python3 - "$work/t.json" "$label" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print("ratio (%s): %.2fx  (%.3f s / %.3f s)" % (sys.argv[2], r[0]["mean"] / r[1]["mean"], r[0]["mean"], r[1]["mean"]))
PY
}

job="$build/MPTessaly 6093C mp '$work/set' '$work/out'"
if (rm -rf "$work/out" && mkdir -p "$work/out" && eval "$job") >/dev/null 2>&1; then
  pair "(a) uncompressed pack vs cat | md5sum" "$job" "cat '$work'/set/* | md5sum"
  floor=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][1]["mean"])' "$work/t.json")
  # What the job cannot avoid: starting the program, which loads the Qt
  # libraries for every run (a rejected command line does nothing else),
  # and two MD5 passes over the image (the input's file-name check and the
  # packet's name).
  echo
  echo "== (a') parts of the job's own floor: program start and one MD5 pass over the APP image"
  hyperfine --style basic --warmup 1 --runs "$runs" --ignore-failure --export-json "$work/f.json" \
    "$build/MPTessaly --no-such-option" "md5sum '$app'"
  python3 - "$work/f.json" "$floor" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
start, md5, floor = r[0]["mean"], r[1]["mean"], float(sys.argv[2])
own = start + 2 * md5
print("job floor: start + 2 x md5 = %.1f ms; 1.5 x (cat | md5sum) = %.1f ms; job floor / (cat | md5sum) = %.2fx"
      % (own * 1e3, 1.5 * floor * 1e3, own / floor))
PY
else
  echo
  echo "== (a) skipped: this build has no folder job (MPTessaly 6093C mp IN OUT)"
fi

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
pair "(e) block expansion vs xz -d -T8" "$expand" "xz -d -T8 -c '$work/app.xz' > '$work/app.xzback'"
cmp -s "$work/app.back" "$work/app.bin" || { echo "pack_bench: the expansion differs from the payload" >&2; exit 1; }
# ---- end of (d) and (e) ---------------------------------------------------------
