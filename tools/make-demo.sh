#!/usr/bin/env bash
# Lays out the demo setup folder: the program, its stand-in RAR library, and a data folder
# with an enciphered setup.cfg, the licence, the demo release's archives (two 7z archives and
# one RAR archive, with the demo password), a demo update, and the enciphered
# downloaded-updates manifest that lists them with their sizes and MD5 hashes.
# Usage: make-demo.sh BUILD_DIR OUT_DIR
set -euo pipefail
build=${1:?build folder}
out=${2:?output folder}
src=$(cd "$(dirname "$0")/.." && pwd)
cipher="$build/bin/setup-cipher"
password=orbis-demo
mkdir -p "$out/data"
out=$(cd "$out" && pwd)
data="$out/data"
cp -f "$build/bin/Setup" "$out/Setup"
if [ -f "$build/bin/libunrar-standin.so" ]; then cp -f "$build/bin/libunrar-standin.so" "$out/"; fi
# setup.cfg holds every line enciphered.
"$cipher" -e < "$src/demo/setup.txt" > "$data/setup.cfg.tmp"
mv -f "$data/setup.cfg.tmp" "$data/setup.cfg"
cp -f "$src/demo/data/"* "$data/"

# The archives are made afresh each time; nothing binary is kept in the repository.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seven_zip() {  # ARCHIVE FOLDER
  rm -f "$1"
  (cd "$2" && 7z a -bd -bso0 -t7z -p"$password" -mhe=on "$work/out.7z" . >/dev/null)
  mv -f "$work/out.7z" "$1"
}
rar_archive() {  # ARCHIVE FOLDER
  rm -f "$1"
  if command -v rar >/dev/null; then
    (cd "$2" && rar a -idq -r -m5 -hp"$password" "$work/out.rar" . >/dev/null)
  else
    # Without a RAR archiver: stored and unencrypted, which every RAR reader can extract.
    "$build/bin/make-stored-rar" "$work/out.rar" "$2"
  fi
  mv -f "$work/out.rar" "$1"
}
seven_zip "$data/orbis-program.xvp" "$src/demo/release/program"
seven_zip "$data/orbis-scenery.xvp" "$src/demo/release/scenery"
rar_archive "$data/orbis-textures.rar" "$src/demo/release/textures"
seven_zip "$data/orbis-update-1.1.xvp" "$src/demo/update-1.1"

# The downloaded-updates manifest: plain "[section]" and "key=value" lines, each part enciphered.
plain="$work/downloaded.txt"
section() {  # NAME VERSION NUMVERSION OPTIONAL
  printf '[%s]\nversion=%s\nnumversion=%s\ndate=2026-12-01\nischecked=true\nisoptional=%s\nisinstalled=false\n' \
    "$1" "$2" "$3" "$4" >> "$plain"
  item=0
}
item() {  # NAME FILE TYPE
  local size hash
  size=$(stat -c %s "$data/$2")
  hash=$(md5sum "$data/$2" | cut -d' ' -f1 | tr a-f A-F)
  printf 'name%d=%s\nlocation%d=HDD\nfilename%d=%s\ntype%d=%s\ncmdifexe%d=none\nrunfileafterinstall%d=none\nrunfileafterinstallcmd%d=none\nsize%d=%s\nhash%d=%s\n' \
    $item "$1" $item $item "$2" $item "$3" $item $item $item $item "$size" $item "$hash" >> "$plain"
  item=$((item + 1))
}
: > "$plain"
section "Orbis 3-7 Demo 1.0" 1.0 1000 false
item "Program files" orbis-program.xvp xvp
item "Scenery" orbis-scenery.xvp xvp
item "Textures" orbis-textures.rar rar
section "Orbis 3-7 Demo Update 1.1" 1.1 1001 true
item "Update 1.1" orbis-update-1.1.xvp xvp
manifest=$(sed -n '8p' "$src/demo/setup.txt" | tr -d '\r')
while IFS= read -r line; do
  if [[ $line == \[*\] ]]; then
    name=${line#[}
    printf '[%s]\n' "$(printf '%s\n' "${name%]}" | "$cipher" -e)"
  else
    printf '%s\n%s\n' "${line%%=*}" "${line#*=}" | "$cipher" -e | paste -sd=
  fi
done < "$plain" > "$data/$manifest.tmp"
mv -f "$data/$manifest.tmp" "$data/$manifest"
echo "$out"
