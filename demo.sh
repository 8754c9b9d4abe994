#!/usr/bin/env bash
# Builds the two programs the demo needs (zentorix and zentorix-demo), makes
# the demo BBS in demo-run/ and runs the list builder on it, then once more
# for a list of the newest files and for the BBS's web page, and says where
# the listing, the archive, the new files and the page are. The build's
# output goes to build/demo-build.log and is shown only when the build fails.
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
# The same BBS as a list of the files of its last month and as a web page;
# neither run touches the listing, the archive or the database.
extras=0
if [ "$status" -eq 0 ]; then
  echo
  echo "== the files since 1994-12-01, and the web page"
  ZENTORIX_DRIVE_C="$root/demo-run" "$root/build/bin/zentorix" --new-since=1994-12-01 \
    --output=LISTS/NEWFILES.TXT </dev/null >/dev/null || extras=$?
  ZENTORIX_DRIVE_C="$root/demo-run" "$root/build/bin/zentorix" --html=LISTS/FILES.HTML \
    </dev/null >/dev/null || extras=$?
fi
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
newfiles=demo-run/LISTS/NEWFILES.TXT
page=demo-run/LISTS/FILES.HTML
if [ -f "$newfiles" ]; then
  echo "New files:    $newfiles (the files since 1994-12-01: zentorix --new-since=1994-12-01)"
fi
if [ -f "$page" ]; then
  echo "The web page: $page (open file://$root/$page in a browser: zentorix --html)"
fi
echo "The settings: demo-run/ZENTORIX.CFG (delete it to see the setup screen)"
[ "$status" -eq 0 ] && status=$extras
exit "$status"
