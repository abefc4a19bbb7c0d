#!/usr/bin/env bash
# Times packing against the floor of its work, side by side, with hyperfine,
# on image sets a chip holds, shaped like a real build (several images of
# different sizes, made by scripts/make_example_set.py --size):
#   a 16 MiB set of 0x6093C (its largest flash, 16 MiB) and a 30 MiB set of
#   0x6093D (largest flash 32 MiB).
#   pack pairs: the folder job packing each set uncompressed vs `cat` of the
#       set's files piped to md5sum; the job on a freshly copied set (cp -a)
#       vs on a settled one; the compressed job ("MP COMPRESS") vs md5sum of
#       the set, xz -T8 of its images in 16 KiB blocks and md5sum; peak
#       memory (/usr/bin/time) of the uncompressed and the compressed job vs
#       the set; the folder job with 20 unrelated 30 MiB files beside the
#       30 MiB set (names without an MD5, which no row takes; sorted first)
#       vs the set alone, in time and in peak memory; the folder job with
#       300 earlier builds of the APP image beside a 2 MiB set of 0x6093C
#       (each valid, under its own MD5 name, sorted before the set's own, as
#       in a build folder that keeps every build's image: the APP row takes
#       each in turn) vs `cat` of that folder's files piped to md5sum, its
#       peak memory vs the set alone's, and whether it packs under
#       `ulimit -v 200000`; and the program's start and end alone;
#   (b) block compression of the 30 MiB set's APP payload vs xz's
#       LZMA-alone encoder with the same settings on one thread;
#   (c) block compression on one thread (MPTESSALY_THREADS=1) vs the default;
#   (d) block compression of the APP payload vs `xz -T8` on 16 KiB blocks
#       (same LZMA settings as (b), LZMA2 in the xz format);
#   (e) expansion of that compressed payload vs `xz -d -T8` of xz's.
# Prints each pair's ratio, and at the end the machine's load and a table of
# every pair (ours, floor or peer, ratio, target). A benchmark for people,
# not a timed test.
#
#   bench/pack_bench.sh            (Release build in build-release/)
#   PACK_BENCH_RUNS=5 bench/pack_bench.sh
#
# The pack pairs need the folder job (`MPTessaly 6093C mp IN OUT`); without
# it they are reported as skipped.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build-release}
runs=${PACK_BENCH_RUNS:-10}

command -v hyperfine >/dev/null || { echo "pack_bench: hyperfine is missing (scripts/bootstrap installs it)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "pack_bench: /usr/bin/time is missing (scripts/bootstrap installs it)" >&2; exit 1; }
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target compress_file MPTessaly >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The jobs write PacketInfo.txt into the working folder: keep it in the scratch folder.
cd "$work"
mkdir -p "$work/out"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
echo "machine: $(nproc) threads, load average $load_before"

# The sets: chip and size in MiB, the folder of each made by pack_make_sets.
sets=("6093C 16" "6093D 30")
pack_set() { echo "$work/set-$1-$2"; }
# The larger set, the one the memory, compression and expansion pairs use.
big_chip=6093D
big_mib=30
# That set with 20 unrelated 30 MiB files beside it.
crowded="$work/crowded-$big_chip-$big_mib"
# A 2 MiB 6093C set, and the same beside 300 earlier builds of its APP image.
builds_alone="$work/builds-alone"
builds="$work/builds"

# Makes the sets and lets them settle: their files are then older than the
# few seconds a file just written is young.
pack_make_sets() {
  local s set
  for s in "${sets[@]}"; do
    set -- $s
    python3 "$top/scripts/make_example_set.py" --chip "$1" --size "$2" "$(pack_set "$1" "$2")"
    set=$(pack_set "$1" "$2")
    echo "set $1 $2 MiB: $(du -b --apparent-size "$set" | cut -f1) bytes in $(ls "$set" | wc -l) files:" \
      $(cd "$set" && stat -c '%n=%s' *.bin | sed 's/-[0-9a-f]\{32\}\.bin=/=/')
  done
  # The larger set again with 20 files beside it that no row takes.
  set=$(pack_set $big_chip $big_mib)
  cp -a "$set" "$crowded"
  head -c $((30 << 20)) /dev/urandom > "$crowded/aux00.bin"
  local k
  for k in $(seq -w 1 19); do cp "$crowded/aux00.bin" "$crowded/aux$k.bin"; done
  echo "the $big_mib MiB set with 20 unrelated files: $(du -b --apparent-size "$crowded" | cut -f1) bytes"
  # A small set alone, and beside 300 earlier builds of its APP image.
  python3 "$top/scripts/make_example_set.py" --chip 6093C --size 2 "$builds_alone"
  cp -a "$builds_alone" "$builds"
  python3 - "$builds" <<'PY'
import glob, hashlib, os, struct, sys
folder = sys.argv[1]
app = open(glob.glob(os.path.join(folder, "bank0_app-*.bin"))[0], "rb").read()
for k in range(300):
    # Another build of the same image: the same header, other last bytes.
    data = app[:-4] + struct.pack("<I", k + 1)
    with open(os.path.join(folder, "bank0_ap-build%03d-%s.bin" % (k, hashlib.md5(data).hexdigest())), "wb") as f:
        f.write(data)
PY
  echo "the 2 MiB 6093C set with 300 earlier APP builds: $(du -b --apparent-size "$builds" | cut -f1) bytes" \
    "in $(ls "$builds" | wc -l) files"
  sleep 3
}
pack_make_sets

# The APP image's payload of the larger set: everything behind its 512-byte header.
app=$(ls "$(pack_set $big_chip $big_mib)"/bank0_app-*.bin)
tail -c +513 "$app" > "$work/app.bin"
echo "APP payload of the $big_mib MiB set: $(stat -c %s "$work/app.bin") bytes"

# The summary table, one row per pair, printed at the end.
summary="$work/summary.txt"
: > "$summary"

# Runs a pair through hyperfine and prints the ratio of the first to the
# second mean. $1: label, $2: target, $3 and $4: the commands.
pair() {
  local label=$1 target=$2 first=$3 second=$4
  echo
  echo "== $label (target $target)"
  hyperfine --style basic --warmup 1 --runs "${pair_runs:-$runs}" --export-json "$work/t.json" \
    --prepare "rm -rf '$work/out'; mkdir -p '$work/out'" "$first" "$second"
  ratio "$work/t.json" "$label" "$target"
}

# Prints the ratio of the first to the second mean of a hyperfine export and
# adds the pair to the summary. $1: export, $2: label, $3: target ("-": a
# pair the summary leaves out).
ratio() {
  python3 - "$1" "$2" "$3" "$summary" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
a, b = r[0]["mean"], r[1]["mean"]
def t(s): return "%.0f ms" % (s * 1e3) if s < 1 else "%.2f s" % s
# The medians beside the means: on a shared machine one slow run moves a mean.
ma, mb = r[0]["median"], r[1]["median"]
print("ratio (%s): %.2fx  (%.3f s / %.3f s; medians %.2fx)" % (sys.argv[2], a / b, a, b, ma / mb))
if sys.argv[3] != "-":
  with open(sys.argv[4], "a") as f:
      f.write("| %s | %s | %s | %.2fx | %s |\n" % (sys.argv[2], t(a), t(b), a / b, sys.argv[3]))
PY
}

# ---- Pack pairs: the packing job against the floor of its work -------------

# A JSON job packing the set in $2 (of chip $1) in mode $3 into $work/out.
pack_json_job() {
  local chip=$1 set=$2 mode=$3 job="$work/job-$(basename "$2")-${3// /_}.json"
  python3 - "$chip" "$set" "$mode" "$work/out" > "$job" <<'PY'
import json, os, sys
chip, folder, mode, out = sys.argv[1:5]
types = {"system_config-": "System Config File", "bank0_rom_patch-": "Bank0 ROM Patch Image",
         "bank0_boot_loader-": "Bank0 Secure Boot Loader Image", "bank0_upperstack-": "Bank0 Upperstack Image",
         "bank0_app-": "Bank0 APP Image", "bank0_app_data1-": "Bank0 APP Data1 File",
         "bank0_app_data2-": "Bank0 APP Data2 File"}
images = {}
for name in sorted(os.listdir(folder)):
    for stem, kind in types.items():
        if name.startswith(stem) and "-" not in name[len(stem):]:
            images[kind] = {"Path": os.path.join(folder, name)}
print(json.dumps({"IC Type": chip, "Pack Mode": mode, "Flash Map": os.path.join(folder, "flash map.ini"),
                  "Output": {"Path": out}, "Images": images}, indent=1))
PY
  echo "$job"
}

# The pairs of short commands (a tenth of a second or so) take three times
# the runs: on a shared machine one slow run moves their mean a lot.
fast_runs=$((runs * 3))

# Uncompressed folder job vs `cat | md5sum` of the same set (chip $1, $2 MiB).
pack_pair_uncompressed() {
  local set
  set=$(pack_set "$1" "$2")
  pair_runs=$fast_runs pair "uncompressed folder job, $1 $2 MiB set, vs \`cat SET/*.bin \\| md5sum\`" 2.0x \
    "$build/MPTessaly $1 mp '$set' '$work/out'" "cat '$set'/*.bin | md5sum"
}

# The same job on a set copied just now (cp -a: new inodes and change
# times) vs on the settled set. Two jobs of about the same time whose runs
# are now and then slowed by the copy's writeback: six times the runs.
pack_pair_fresh_copy() {
  local set label="the job on a freshly copied $1 $2 MiB set vs on the settled set"
  set=$(pack_set "$1" "$2")
  echo
  echo "== $label (target 1.1x)"
  hyperfine --style basic --warmup 1 --runs "$((fast_runs * 2))" --export-json "$work/t.json" \
    --prepare "rm -rf '$work/out' '$work/fresh'; mkdir -p '$work/out'; cp -a '$set' '$work/fresh'" \
    --prepare "rm -rf '$work/out'; mkdir -p '$work/out'" \
    "$build/MPTessaly $1 mp '$work/fresh' '$work/out'" "$build/MPTessaly $1 mp '$set' '$work/out'"
  ratio "$work/t.json" "$label" 1.1x
}

# The compressed job ("MP COMPRESS") vs hashing the set's files, compressing
# their images with xz on 8 threads in 16 KiB blocks with the pack's LZMA
# settings, and hashing the output.
pack_pair_compressed() {
  local set job
  set=$(pack_set "$1" "$2")
  job=$(pack_json_job "$1" "$set" "MP COMPRESS")
  pair "compressed job (\"MP COMPRESS\"), $1 $2 MiB, vs \`md5sum; xz -T8; md5sum\`" 1.3x \
    "$build/MPTessaly '$job'" \
    "md5sum '$set'/*.bin && cat '$set'/*.bin | xz -T8 --block-size=16KiB --lzma2=dict=4KiB,lc=3,lp=0,pb=2 -c > '$work/out/set.xz' && md5sum '$work/out/set.xz'"
}

# Peak resident memory of one job on the set of chip $1, $2 MiB ($3:
# "uncompressed" is the folder job, "compressed" the JSON job "MP COMPRESS")
# against the set's size.
pack_peak_memory() {
  local set kib bytes label
  set=$(pack_set "$1" "$2")
  local cmd=("$build/MPTessaly" "$1" mp "$set" "$work/out")
  [ "$3" = compressed ] && cmd=("$build/MPTessaly" "$(pack_json_job "$1" "$set" "MP COMPRESS")")
  rm -rf "$work/out"; mkdir -p "$work/out"
  kib=$(/usr/bin/time -f %M "${cmd[@]}" 2>&1 >/dev/null | tail -1)
  bytes=$(du -b --apparent-size "$set" | cut -f1)
  label="peak memory, $3 job, $1 $2 MiB set, vs the set"
  echo
  echo "== $label (target 2.2x)"
  python3 - "$kib" "$bytes" "$label" "$summary" <<'PY'
import sys
k, b = int(sys.argv[1]), int(sys.argv[2])
print("ratio (peak RSS vs set): %.2fx  (%.0f MB / %.0f MB)" % (k * 1024 / b, k * 1024 / 1e6, b / 1e6))
with open(sys.argv[4], "a") as f:
    f.write("| %s | %.0f MB | %.0f MB | %.2fx | 2.2x |\n" % (sys.argv[3], k * 1024 / 1e6, b / 1e6, k * 1024 / b))
PY
}

# The folder job with 20 unrelated 30 MiB files beside the set of chip $1,
# $2 MiB, vs the set alone: time, then peak memory (the larger of three
# runs each).
pack_pair_unrelated() {
  local set kib_alone=0 kib_crowded=0 kib i label
  set=$(pack_set "$1" "$2")
  pair_runs=$fast_runs pair "the job with 20 unrelated 30 MiB files beside the $1 $2 MiB set vs the set alone" 1.5x \
    "$build/MPTessaly $1 mp '$crowded' '$work/out'" "$build/MPTessaly $1 mp '$set' '$work/out'"
  for i in 1 2 3; do
    rm -rf "$work/out"; mkdir -p "$work/out"
    kib=$(/usr/bin/time -f %M "$build/MPTessaly" "$1" mp "$set" "$work/out" 2>&1 >/dev/null | tail -1)
    [ "$kib" -gt "$kib_alone" ] && kib_alone=$kib
    rm -rf "$work/out"; mkdir -p "$work/out"
    kib=$(/usr/bin/time -f %M "$build/MPTessaly" "$1" mp "$crowded" "$work/out" 2>&1 >/dev/null | tail -1)
    [ "$kib" -gt "$kib_crowded" ] && kib_crowded=$kib
  done
  label="peak memory, the job with 20 unrelated 30 MiB files beside the $1 $2 MiB set vs the set alone"
  echo
  echo "== $label (target 1.25x)"
  python3 - "$kib_crowded" "$kib_alone" "$label" "$summary" <<'PY'
import sys
c, a = int(sys.argv[1]), int(sys.argv[2])
print("ratio (peak RSS beside unrelated files vs alone): %.2fx  (%.0f MB / %.0f MB)" % (c / a, c * 1024 / 1e6, a * 1024 / 1e6))
with open(sys.argv[4], "a") as f:
    f.write("| %s | %.0f MB | %.0f MB | %.2fx | 1.25x |\n" % (sys.argv[3], c * 1024 / 1e6, a * 1024 / 1e6, c / a))
PY
}

# The folder job with 300 earlier builds of the APP image beside the small
# set, which its APP row takes in turn: time vs `cat | md5sum` of the
# folder, peak memory (the larger of three runs each) vs the set alone,
# and a run under `ulimit -v 200000`.
pack_pair_replaced() {
  local kib_alone=0 kib_builds=0 kib i label limited
  pair_runs=$fast_runs pair "the job with 300 earlier APP builds beside a 2 MiB 6093C set vs \`cat SET/*.bin \\| md5sum\`" \
    2.0x "$build/MPTessaly 6093C mp '$builds' '$work/out'" "cat '$builds'/*.bin | md5sum"
  for i in 1 2 3; do
    rm -rf "$work/out"; mkdir -p "$work/out"
    kib=$(/usr/bin/time -f %M "$build/MPTessaly" 6093C mp "$builds_alone" "$work/out" 2>&1 >/dev/null | tail -1)
    [ "$kib" -gt "$kib_alone" ] && kib_alone=$kib
    rm -rf "$work/out"; mkdir -p "$work/out"
    kib=$(/usr/bin/time -f %M "$build/MPTessaly" 6093C mp "$builds" "$work/out" 2>&1 >/dev/null | tail -1)
    [ "$kib" -gt "$kib_builds" ] && kib_builds=$kib
  done
  rm -rf "$work/out"; mkdir -p "$work/out"
  if (ulimit -v 200000 && "$build/MPTessaly" 6093C mp "$builds" "$work/out") >/dev/null 2>&1; then
    limited="packs under ulimit -v 200000"
  else
    limited="FAILS under ulimit -v 200000"
  fi
  label="peak memory, the job with 300 earlier APP builds beside a 2 MiB 6093C set vs the set alone ($limited)"
  echo
  echo "== $label (target the set alone's + 32 MiB)"
  python3 - "$kib_builds" "$kib_alone" "$label" "$summary" <<'PY'
import sys
c, a = int(sys.argv[1]), int(sys.argv[2])
print("peak RSS with 300 replaced builds vs alone: %.0f MB / %.0f MB (+%.1f MiB)" % (c * 1024 / 1e6, a * 1024 / 1e6, (c - a) / 1024))
with open(sys.argv[4], "a") as f:
    f.write("| %s | %.0f MB | %.0f MB | +%.1f MiB | +32 MiB |\n" % (sys.argv[3], c * 1024 / 1e6, a * 1024 / 1e6, (c - a) / 1024))
PY
}

pack_pairs() {
  local s
  for s in "${sets[@]}"; do pack_pair_uncompressed $s; done
  pack_pair_fresh_copy $big_chip $big_mib
  pack_pair_compressed $big_chip $big_mib
  pack_peak_memory $big_chip $big_mib uncompressed
  pack_peak_memory $big_chip $big_mib compressed
  pack_pair_unrelated $big_chip $big_mib
  pack_pair_replaced
  # The start-up and end of the program alone, which every job pays, vs an
  # empty C program's: a few milliseconds each, so many runs.
  printf 'int main(void) { return 0; }\n' > "$work/empty.c"
  cc -O2 -o "$work/empty" "$work/empty.c"
  echo
  echo "== start and end: MPTessaly --no-such-option vs an empty C program (target 3x)"
  hyperfine --style basic --warmup 10 --runs "$((runs * 10))" -N --ignore-failure --export-json "$work/t.json" \
    "$build/MPTessaly --no-such-option" "$work/empty"
  ratio "$work/t.json" "start and end alone (\`MPTessaly --no-such-option\`) vs an empty C program" 3x
}

first=$(pack_set "${sets[0]% *}" "${sets[0]#* }")
if (rm -rf "$work/out" && mkdir -p "$work/out" && "$build/MPTessaly" "${sets[0]% *}" mp "$first" "$work/out") >/dev/null 2>&1; then
  pack_pairs
else
  echo
  echo "== pack pairs skipped: this build has no folder job (MPTessaly 6093C mp IN OUT)"
fi
# ---- End of the pack pairs ---------------------------------------------------

compress="$build/compress_file '$work/app.bin' '$work/out/app.img'"
xz="xz --format=lzma --lzma1=dict=4KiB,lc=3,lp=0,pb=2 -T1 -c '$work/app.bin' > '$work/out/app.lzma'"
pair "(b) xz -T1 vs block compression, APP payload" "-" "$xz" "$compress"
pair "(c) MPTESSALY_THREADS=1 vs default, APP payload" "-" "MPTESSALY_THREADS=1 $compress" "$compress"

# ---- Block compression and expansion against multi-threaded xz -------------
# (d) and (e): ours first, so a ratio at or below 1.00x meets xz.
mib_app=$(( $(stat -c %s "$work/app.bin") >> 20 ))
xzt8="xz --format=xz --lzma2=dict=4KiB,lc=3,lp=0,pb=2 --block-size=16KiB -T8 -c '$work/app.bin' > '$work/app.xz'"
pair "(d) block compression, $mib_app MiB APP payload, vs \`xz -T8\` (same blocks and settings)" even "$compress" "$xzt8"
# The compressed inputs of (e) live outside out/, which each run empties.
"$build/compress_file" "$work/app.bin" "$work/app.img" && eval "$xzt8"
expand="$build/compress_file -d '$work/app.img' '$work/app.back'"
pair_runs=$fast_runs pair "(e) block expansion, $mib_app MiB APP payload, vs \`xz -d -T8\`" 1.0x \
  "$expand" "xz -d -T8 -c '$work/app.xz' > '$work/app.xzback'"
cmp -s "$work/app.back" "$work/app.bin" || { echo "pack_bench: the expansion differs from the payload" >&2; exit 1; }
# ---- end of (d) and (e) ---------------------------------------------------------

echo
echo "== summary ($(nproc) threads; load average $load_before before, $(cut -d' ' -f1-3 /proc/loadavg) after)"
echo "| pair | ours | floor or peer | ratio | target |"
echo "|---|---|---|---|---|"
cat "$summary"
