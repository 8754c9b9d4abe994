#!/usr/bin/env bash
# Builds the two programs the demo needs (zentorix and zentorix-demo), makes
# the demo BBS in demo-run/ and runs the list builder on it, then says where
# the listing and the archive are. The build's output goes to
# build/demo-build.log and is shown only when the build fails.
#
# Options are zentorix-demo's and come after the demo's own (zip -j -q), so
# another archiver can be tried:
#   ./demo.sh --compressor "/usr/bin/arj a -e -y -i" --archive ZENLIST.ARJ
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)

own_compressor=no
for option in "$@"; do
  if [ "$option" = --compressor ]; then own_compressor=yes; fi
done
zip=$(command -v zip || true)
if [ -z "$zip" ] && [ "$own_compressor" = no ]; then
  echo "demo.sh: the demo compresses the listing with zip, which is not installed" >&2
  echo "         (on Debian or Ubuntu: apt-get install zip)" >&2
  exit 1
fi

mkdir -p build
log=build/demo-build.log
echo "== building zentorix and zentorix-demo (the build's output: $log)"
if ! { cmake -S . -B build && cmake --build build -j4 --target zentorix zentorix-demo; } \
  >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  echo "demo.sh: the build failed; all of its output is in $log" >&2
  exit 1
fi

rm -rf demo-run
build/bin/zentorix-demo --compressor "${zip:-zip} -j -q" "$@" demo-run

echo "== running build/bin/zentorix in demo-run/ (drive C: is demo-run/)"
cd demo-run
status=0
ZENTORIX_DRIVE_C="$root/demo-run" "$root/build/bin/zentorix" || status=$?
cd "$root"

echo
echo "== zentorix ended with exit code $status"
listing=demo-run/LISTS/ZENLIST.TXT
# Setting 5 of the configuration, the archive's name, without its line end.
archive=demo-run/FILES/INFO/$(sed -n '5{s/\r$//;p;}' demo-run/ZENTORIX.CFG)
compressor=$(sed -n '4{s/\r$//;p;}' demo-run/ZENTORIX.CFG)
if [ -f "$listing" ]; then
  echo "The listing:  $listing ($(wc -l <"$listing") lines)"
else
  echo "The listing:  $listing was not written"
fi
if [ -f "$archive" ]; then
  echo "The archive:  $archive ($(wc -c <"$archive") bytes, by $compressor)"
else
  echo "The archive:  $archive was not made"
fi
echo "The settings: demo-run/ZENTORIX.CFG (delete it to see the setup screen)"
exit "$status"
