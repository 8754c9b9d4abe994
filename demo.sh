#!/usr/bin/env bash
# Builds everything and runs the list builder on the bundled demo BBS.
set -euo pipefail
cd "$(dirname "$0")"
cmake -S . -B build >/dev/null
cmake --build build -j4
echo "(the demo run comes with the list builder)"
