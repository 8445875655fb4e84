#!/usr/bin/env bash
# Star detection speed against source-extractor on one generated field.
#
#   bench/compare_detection.sh [--rounds N] [--instructions] [BUILD_DIR]
#
# Generates a 4096 x 4096 field with synthfield: 5000 stars of red magnitude
# 10 to 15, bright enough that both programs find nearly all of them, so that
# neither is timed on work the other does not do. Runs source-extractor at its
# default configuration (the default.conv filter its package ships, minimum
# area 5) with a 5 sigma threshold, and pelunkar at its defaults. Times both,
# alternating, N rounds each (default 7), and prints the median and the best
# wall time of each, their CPU time (user + system, the median round), the
# ratio of the medians, both star counts, and the recall of each against the
# generator's truth: the share of the stars inside the image that have a
# detection within 2 pixels. The load average is printed before and after,
# since other work on the machine shifts the times.
#
# With --instructions both programs also run once under callgrind, and the
# instruction counts (all threads together) and their ratio are printed.
#
# Installs source-extractor (Debian package source-extractor) when it is
# missing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
rounds=7 instructions=0 build=""
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --instructions) instructions=1; shift ;;
    -*) echo "usage: $0 [--rounds N] [--instructions] [BUILD_DIR]" >&2; exit 2 ;;
    *) build=$1; shift ;;
  esac
done
build=${build:-$here/build}
[ -d "$build" ] || { echo "no build directory $build" >&2; exit 1; }
build=$(cd "$build" && pwd)
synthfield=$build/tools/synthfield
pelunkar=$build/src/pelunkar
for p in "$synthfield" "$pelunkar"; do
  [ -x "$p" ] || { echo "missing $p: build first (scripts/build)" >&2; exit 1; }
done

if ! command -v source-extractor >/dev/null 2>&1; then
  echo "Installing source-extractor"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends source-extractor >/dev/null
fi
# The filter the package ships.
filter=""
for f in /usr/share/source-extractor/default.conv /usr/share/sextractor/default.conv; do
  [ -r "$f" ] && { filter=$f; break; }
done
[ -n "$filter" ] || filter=$(dpkg -L source-extractor 2>/dev/null | grep '/default\.conv$' | head -1 || true)
[ -n "$filter" ] && [ -r "$filter" ] || { echo "source-extractor's default.conv not found" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vk_compare_detection_XXXXXX")
trap 'rm -rf "$work"' EXIT
"$synthfield" --out "$work" --name field --width 4096 --height 4096 --stars 5000 --mags 10,15 >/dev/null

# The extractor's output: one line per object, its position and flux.
printf 'NUMBER\nX_IMAGE\nY_IMAGE\nFLUX_ISO\n' >"$work/columns.param"
extractor_args=(field.fits -CATALOG_NAME field.cat -CATALOG_TYPE ASCII -PARAMETERS_NAME columns.param
  -FILTER Y -FILTER_NAME "$filter" -DETECT_THRESH 5 -DETECT_MINAREA 5
  -CHECKIMAGE_TYPE NONE -VERBOSE_TYPE QUIET)

run_pelunkar() { (cd "$work" && "$pelunkar" -l pelunkar.log field.fits >/dev/null); }
run_extractor() { (cd "$work" && source-extractor "${extractor_args[@]}" >/dev/null 2>&1); }

# Wall, user and system seconds of one run, on one line.
timed() {
  local TIMEFORMAT='%3R %3U %3S'
  { time "$@" ; } 2>&1
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
: >"$work/times.p"; : >"$work/times.s"
for ((round = 1; round <= rounds; round++)); do
  p=$(timed run_pelunkar); s=$(timed run_extractor)
  echo "$p" >>"$work/times.p"; echo "$s" >>"$work/times.s"
  echo "round $round: pelunkar ${p%% *} s, source-extractor ${s%% *} s"
done
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"

# Median and best wall time, and the CPU time of the median round.
summary() {
  sort -n "$1" | awk '{ w[NR] = $1; c[NR] = $2 + $3 }
    END { m = int((NR + 1) / 2); printf "%.3f %.3f %.3f\n", w[m], w[1], c[m] }'
}
read -r med_p best_p cpu_p < <(summary "$work/times.p")
read -r med_s best_s cpu_s < <(summary "$work/times.s")

# Recall against the truth: truth stars inside the image with a detection
# within 2 pixels; a grid of 4-pixel cells keeps the search short. off is
# what the detector adds to the 0-based positions of the truth.
recall() {
  awk -v off="$1" '
    FNR == NR { if ($0 !~ /^#/ && $9 == 1) { n++; tx[n] = $2; ty[n] = $3 }; next }
    $0 ~ /^#/ || NF < 3 || $2 !~ /^[-0-9.]+$/ { next }
    { x = $2 - off; y = $3 - off; k = int(x / 4) SUBSEP int(y / 4); d[k] = d[k] " " x "," y }
    END {
      for (i = 1; i <= n; i++) {
        bx = int(tx[i] / 4); by = int(ty[i] / 4); found = 0
        for (a = bx - 1; a <= bx + 1 && !found; a++)
          for (b = by - 1; b <= by + 1 && !found; b++) {
            if (!((a SUBSEP b) in d)) continue
            m = split(d[a SUBSEP b], p, " ")
            for (j = 1; j <= m && !found; j++) {
              split(p[j], q, ",")
              if ((q[1] - tx[i]) ^ 2 + (q[2] - ty[i]) ^ 2 <= 4) found = 1
            }
          }
        hit += found
      }
      printf "%.4f (%d of %d)\n", n ? hit / n : 0, hit, n
    }' "$work/field.truth" "$2"
}

stars_p=$(( $(wc -l <"$work/field.dat") - 1 ))
stars_s=$(grep -vc '^#' "$work/field.cat" || true)
recall_p=$(tail -n +2 "$work/field.dat" | recall 0 /dev/stdin)
recall_s=$(recall 1 "$work/field.cat")
echo "pelunkar:         median ${med_p} s, best ${best_p} s, cpu ${cpu_p} s, ${stars_p} stars, recall ${recall_p}"
echo "source-extractor: median ${med_s} s, best ${best_s} s, cpu ${cpu_s} s, ${stars_s} stars, recall ${recall_s}"
awk -v p="$med_p" -v s="$med_s" 'BEGIN { printf "ratio pelunkar / source-extractor (medians): %.2f\n", (s > 0 ? p / s : 0) }'

if [ "$instructions" -eq 1 ]; then
  command -v valgrind >/dev/null 2>&1 || { echo "--instructions needs valgrind" >&2; exit 1; }
  count() {
    (cd "$work" && valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null) |
      awk '/refs:/ { gsub(",", "", $NF); print $NF }'
  }
  ir_p=$(count "$pelunkar" -l pelunkar.log field.fits)
  ir_s=$(count source-extractor "${extractor_args[@]}")
  echo "instructions: pelunkar ${ir_p}, source-extractor ${ir_s}"
  awk -v p="$ir_p" -v s="$ir_s" 'BEGIN { printf "ratio of instructions: %.2f\n", (s > 0 ? p / s : 0) }'
fi
