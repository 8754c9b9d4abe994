#!/usr/bin/env bash
# Builds everything, makes the demo BBS in demo-run/ and runs the list
# builder on it, then shows where the listing and the archive are.
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)

cmake -S . -B build >/dev/null
cmake --build build -j4

zip=$(command -v zip || true)
if [ -z "$zip" ]; then
  echo "demo.sh: the demo compresses the listing with zip; please install zip" >&2
  exit 1
fi

rm -rf demo-run
build/bin/zentorix-demo demo-run --compressor "$zip -j"

echo
echo "== running zentorix in demo-run/ (drive C: is demo-run/)"
cd demo-run
status=0
ZENTORIX_DRIVE_C="$root/demo-run" "$root/build/bin/zentorix" || status=$?
cd "$root"

echo
echo "== zentorix ended with exit code $status"
echo "listing: demo-run/LISTS/ZENLIST.TXT ($(wc -l < demo-run/LISTS/ZENLIST.TXT) lines)"
echo "archive: demo-run/FILES/INFO/ZENLIST.ZIP"
"$zip" -sf demo-run/FILES/INFO/ZENLIST.ZIP | sed 's/^/  /'
echo
echo "The first page of the listing:"
awk 'NR <= 40' demo-run/LISTS/ZENLIST.TXT | tr -d '\r\f'
exit "$status"
