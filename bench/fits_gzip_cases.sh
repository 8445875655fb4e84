#!/usr/bin/env bash
# Time and peak memory of loading gzip FITS files that cost far more to
# unpack than they hold, one process per file.
#
#   bench/fits_gzip_cases.sh [--keep DIR] [BUILD_DIR]
#
# Generates three files (in a temporary directory, or in DIR with --keep,
# where existing ones are reused):
#   huge_header.fits.gz  a BITPIX 16 header announcing 100000 x 100000
#                        pixels, followed by 2 GiB of zeros (about 2 MB)
#   zeros_f64.fits.gz    an honest 16384 x 16384 BITPIX -64 image of zeros
#                        (2 GiB unpacked, about 2 MB)
#   many_units.fits.gz   an 8 x 8 image followed by 8000 empty image
#                        extensions (about 50 KB)
# and loads each with BM_ReadFitsFile of BUILD_DIR/bench/fits_bench
# (default build/) under /usr/bin/time -v, printing the wall time, the peak
# resident set size and what the load gave (the image size, or the first
# message). Needs gzip and GNU time.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
keep=""
while [ $# -gt 0 ]; do
  case $1 in
    --keep) keep=$2; shift 2 ;;
    -*) echo "usage: $0 [--keep DIR] [BUILD_DIR]" >&2; exit 2 ;;
    *) break ;;
  esac
done
build=${1:-$here/build}
bench=$build/bench/fits_bench
[ -x "$bench" ] || { echo "$bench is not built" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time (GNU time) is missing" >&2; exit 1; }

if [ -n "$keep" ]; then
  dir=$keep
  mkdir -p "$dir"
else
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' EXIT
fi

# A header of the given cards (each padded to 80 columns), END, then blanks
# to a whole 2880-byte block.
header() {
  local h
  h=$(printf '%-80s' "$@" END)
  printf '%s%*s' "$h" $(( (2880 - ${#h} % 2880) % 2880 )) ''
}
primary() {
  header "SIMPLE  =                    T" "BITPIX  = $(printf '%20s' "$1")" \
         "NAXIS   =                    2" "NAXIS1  = $(printf '%20s' "$2")" "NAXIS2  = $(printf '%20s' "$3")"
}

gib=$((1 << 30))
if [ ! -s "$dir/huge_header.fits.gz" ]; then
  { primary 16 100000 100000; head -c $((2 * gib)) /dev/zero; } | gzip -9 >"$dir/huge_header.fits.gz"
fi
if [ ! -s "$dir/zeros_f64.fits.gz" ]; then
  { primary -64 16384 16384; head -c $((16384 * 16384 * 8)) /dev/zero; } | gzip -9 >"$dir/zeros_f64.fits.gz"
fi
if [ ! -s "$dir/many_units.fits.gz" ]; then
  {
    primary 16 8 8
    head -c 2880 /dev/zero
    for i in $(seq 8000); do
      header "XTENSION= 'IMAGE   '" "BITPIX  =                    8" "NAXIS   =                    0" \
             "PCOUNT  =                    0" "GCOUNT  =                    1" "EXTNAME = 'UNIT$i'"
    done
  } | gzip -9 >"$dir/many_units.fits.gz"
fi

printf '%-20s %10s %9s %12s  %s\n' file packed 'wall s' 'peak RSS MB' result
for f in huge_header zeros_f64 many_units; do
  path=$dir/$f.fits.gz
  log=$(mktemp)
  out=$(VK_FITS_BENCH_FILE=$path /usr/bin/time -v "$bench" --benchmark_filter='^BM_ReadFitsFile/' \
          --benchmark_format=json 2>"$log") || true
  wall=$(sed -nE 's/.*Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): //p' "$log" |
         awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.2f", s }')
  rss=$(sed -nE 's/.*Maximum resident set size \(kbytes\): //p' "$log" | awk '{ printf "%.0f", $1 / 1024 }')
  label=$(printf '%s\n' "$out" | sed -nE 's/.*"label": "(.*)",?$/\1/p' | head -n1)
  rm -f "$log"
  printf '%-20s %10s %9s %12s  %s\n' "$f" "$(stat -c %s "$path")" "$wall" "$rss" "$label"
done
