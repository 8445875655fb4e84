#!/usr/bin/env bash
# Star detection speed against source-extractor on one generated field.
#
#   bench/compare_detection.sh [BUILD_DIR]     (default: build)
#
# Generates a 4096 x 4096 field with synthfield, then times pelunkar and
# source-extractor on it, alternating, three runs each, and prints the best
# time of each, their ratio and both star counts. Installs source-extractor
# (Debian package source-extractor) when it is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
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

work=$(mktemp -d "${TMPDIR:-/tmp}/vk_compare_detection_XXXXXX")
trap 'rm -rf "$work"' EXIT
"$synthfield" --out "$work" --name field --width 4096 --height 4096 --stars 5000 >/dev/null

# The extractor's output: one line per object, its position and flux.
printf 'NUMBER\nX_IMAGE\nY_IMAGE\nFLUX_ISO\n' >"$work/columns.param"

now() { date +%s%N; }
run_pelunkar() { (cd "$work" && "$pelunkar" -l pelunkar.log field.fits >/dev/null); }
run_extractor() {
  (cd "$work" && source-extractor field.fits -CATALOG_NAME field.cat -CATALOG_TYPE ASCII \
     -PARAMETERS_NAME columns.param -FILTER N -CHECKIMAGE_TYPE NONE -VERBOSE_TYPE QUIET >/dev/null 2>&1)
}

best_p="" best_s=""
for round in 1 2 3; do
  t0=$(now); run_pelunkar; t1=$(now); run_extractor; t2=$(now)
  p=$(( (t1 - t0) / 1000000 )) s=$(( (t2 - t1) / 1000000 ))
  echo "round $round: pelunkar ${p} ms, source-extractor ${s} ms"
  [ -z "$best_p" ] || [ "$p" -lt "$best_p" ] && best_p=$p
  [ -z "$best_s" ] || [ "$s" -lt "$best_s" ] && best_s=$s
done

stars_p=$(( $(wc -l <"$work/field.dat") - 1 ))
stars_s=$(grep -vc '^#' "$work/field.cat" || true)
echo "pelunkar:         best ${best_p} ms, ${stars_p} stars"
echo "source-extractor: best ${best_s} ms, ${stars_s} stars"
awk -v p="$best_p" -v s="$best_s" 'BEGIN { printf "ratio pelunkar / source-extractor: %.2f\n", (s > 0 ? p / s : 0) }'
