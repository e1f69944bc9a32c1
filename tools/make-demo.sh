#!/usr/bin/env bash
# Lays out the demo setup folder: the program, its stand-in RAR library, and a data folder
# with an enciphered setup.cfg and the licence. Usage: make-demo.sh BUILD_DIR OUT_DIR
set -euo pipefail
build=${1:?build folder}
out=${2:?output folder}
src=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out/data"
cp -f "$build/bin/Setup" "$out/Setup"
if [ -f "$build/bin/libunrar-standin.so" ]; then cp -f "$build/bin/libunrar-standin.so" "$out/"; fi
# setup.cfg holds every line enciphered.
"$build/bin/setup-cipher" -e < "$src/demo/setup.txt" > "$out/data/setup.cfg.tmp"
mv -f "$out/data/setup.cfg.tmp" "$out/data/setup.cfg"
cp -f "$src/demo/data/"* "$out/data/"
echo "$out"
