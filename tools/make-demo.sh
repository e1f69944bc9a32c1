#!/usr/bin/env bash
# Lays out the demo setup folder: the program, its stand-in RAR library, and a data folder
# with an enciphered setup.cfg, the licence, the demo release's archives (two 7z archives and
# one RAR archive, with the demo password), a demo update, and the enciphered
# downloaded-updates manifest that lists them with their sizes and MD5 hashes.
# It also lays out the local update server's folder SERVER_DIR (default BUILD_DIR/demo-server):
# two servers, orbis/ and mirror/, each with the enciphered online manifest (the base release
# and two updates, the second of DEMO_BIG_MIB MiB, default 300, kept in DEMO_CACHE, default
# BUILD_DIR/demo-cache, so that reruns reuse it), the files it names, and maintenance.off,
# which turns into the maintenance notice when renamed to maintenance.on.
# An existing demo keeps its data folder: what the wizard downloaded there and the
# downloaded-updates manifest it extended stay, and only what is missing is made (see below).
# Usage: make-demo.sh BUILD_DIR OUT_DIR [SERVER_DIR]
#        make-demo.sh --server-port PORT BUILD_DIR OUT_DIR   (only points setup.cfg at PORT)
set -euo pipefail
usage() {
  echo "usage: make-demo.sh BUILD_DIR OUT_DIR [SERVER_DIR]" >&2
  echo "       make-demo.sh --server-port PORT BUILD_DIR OUT_DIR" >&2
  exit 2
}
port=""
if [ "${1:-}" = --server-port ]; then
  [ $# -ge 4 ] || usage
  port=$2
  shift 2
fi
[ $# -ge 2 ] && [ $# -le 3 ] || usage
build=$1
out=$2
src=$(cd "$(dirname "$0")/.." && pwd)
cipher="$build/bin/setup-cipher"
password=orbis-demo
mkdir -p "$out/data"
out=$(cd "$out" && pwd)
data="$out/data"

# setup.cfg holds every line enciphered; its server lines name the port the server listens on.
write_setup_cfg() {  # PORT
  sed "s#//127\.0\.0\.1:[0-9]*/#//127.0.0.1:$1/#" "$src/demo/setup.txt" | "$cipher" -e > "$data/setup.cfg.tmp"
  mv -f "$data/setup.cfg.tmp" "$data/setup.cfg"
}
if [ -n "$port" ]; then
  write_setup_cfg "$port"
  exit 0
fi
server=${3:-$build/demo-server}
mkdir -p "$server"
server=$(cd "$server" && pwd)
cp -f "$build/bin/Setup" "$out/Setup"
if [ -f "$build/bin/libunrar-standin.so" ]; then cp -f "$build/bin/libunrar-standin.so" "$out/"; fi
write_setup_cfg "$(sed -n 's#.*//127\.0\.0\.1:\([0-9]*\)/.*#\1#p' "$src/demo/setup.txt" | head -1)"

# The data folder's files are made only when missing (nothing binary is kept in the repository):
# a 7z or RAR archive made again gets new bytes (a fresh salt), and with them a new hash.
# remade=1 when one of them had to be made or copied again.
remade=0
for f in "$src/demo/data/"*; do
  if ! cmp -s "$f" "$data/$(basename "$f")"; then
    cp -f "$f" "$data/"
    remade=1
  fi
done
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
unless_there() {  # MAKER ARCHIVE FOLDER
  [ -f "$2" ] && return 0
  "$1" "$2" "$3"
  remade=1
}
unless_there seven_zip "$data/orbis-program.xvp" "$src/demo/release/program"
unless_there seven_zip "$data/orbis-scenery.xvp" "$src/demo/release/scenery"
unless_there rar_archive "$data/orbis-textures.rar" "$src/demo/release/textures"
unless_there seven_zip "$data/orbis-update-1.1.xvp" "$src/demo/update-1.1"

# The big update: incompressible bytes, made once and kept, since making them takes a while.
big_mib=${DEMO_BIG_MIB:-300}
cache=${DEMO_CACHE:-$build/demo-cache}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
big="$cache/orbis-update-1.2-$big_mib.xvp"
if [ ! -f "$big" ]; then
  rm -rf "$cache/content" "$cache"/orbis-update-1.2-*.xvp
  mkdir -p "$cache/content/scenery"
  head -c "$((big_mib * 1024 * 1024))" /dev/urandom > "$cache/content/scenery/terrain-1.2.bin"
  (cd "$cache/content" && 7z a -bd -bso0 -t7z -mx=0 -p"$password" -mhe=on "$cache/out.7z" . >/dev/null)
  rm -rf "$cache/content"
  mv -f "$cache/out.7z" "$big"
fi

# Manifests: plain "[section]" and "key=value" lines, each part enciphered.
plain="$work/manifest.txt"
files=$data  # the folder whose files the items name
section() {  # NAME VERSION NUMVERSION OPTIONAL DATE
  printf '[%s]\nversion=%s\nnumversion=%s\ndate=%s\nischecked=true\nisoptional=%s\nisinstalled=false\n' \
    "$1" "$2" "$3" "${5:-2026-12-01}" "$4" >> "$plain"
  item=0
}
item() {  # NAME FILE TYPE [CMDIFEXE [RUNFILEAFTERINSTALL [RUNFILEAFTERINSTALLCMD]]]
  local size hash
  size=$(stat -c %s "$files/$2")
  hash=$(md5sum "$files/$2" | cut -d' ' -f1 | tr a-f A-F)
  printf 'name%d=%s\nlocation%d=HDD\nfilename%d=%s\ntype%d=%s\ncmdifexe%d=%s\nrunfileafterinstall%d=%s\nrunfileafterinstallcmd%d=%s\nsize%d=%s\nhash%d=%s\n' \
    $item "$1" $item $item "$2" $item "$3" $item "${4:-none}" $item "${5:-none}" $item "${6:-none}" \
    $item "$size" $item "$hash" >> "$plain"
  item=$((item + 1))
}
encipher_manifest() {  # OUT
  while IFS= read -r line; do
    if [[ $line == \[*\] ]]; then
      name=${line#[}
      printf '[%s]\n' "$(printf '%s\n' "${name%]}" | "$cipher" -e)"
    else
      printf '%s\n%s\n' "${line%%=*}" "${line#*=}" | "$cipher" -e | paste -sd=
    fi
  done < "$plain" > "$1.tmp"
  mv -f "$1.tmp" "$1"
}
release() {  # the base release and the first update, as both manifests list them
  section "Orbis 3-7 Demo 1.0" 1.0 1000 false
  # The program archive brings a post-install program, run in the install folder with the
  # setup folder and "/firstrun"; the runtime check is a hidden executable item.
  item "Program files" orbis-program.xvp xvp none 'bin\orbis-firstrun.exe' /firstrun
  item "Runtime check" orbis-runtime.exe exehidden /quiet
  item "Scenery" orbis-scenery.xvp xvp
  item "Textures" orbis-textures.rar rar
  section "Orbis 3-7 Demo Update 1.1" 1.1 1001 true
  item "Update 1.1" orbis-update-1.1.xvp xvp
}
update_1_2() {  # the big update, as the online manifest lists it
  section "Orbis 3-7 Demo Update 1.2" 1.2 1002 true 2026-12-08
  item "Update 1.2 terrain" orbis-update-1.2.xvp xvp
}
# The downloaded-updates manifest of an existing demo is kept as the wizard left it, with the
# updates it downloaded, so that a second start can install them. Written afresh only when it is
# missing or a file it lists was made again; then update 1.2 stays listed when it was and its
# file in the data folder is still the one the server offers.
downloaded="$data/$(sed -n '8p' "$src/demo/setup.txt" | tr -d '\r')"
if [ "$remade" = 1 ] || [ ! -f "$downloaded" ]; then
  had_1_2=0
  # The wizard writes its manifests with CR LF line ends.
  if [ -f "$downloaded" ] && tr -d '\r' < "$downloaded" | sed -n 's/^\[\(.*\)\]$/\1/p' | "$cipher" -d |
       grep -x 'Orbis 3-7 Demo Update 1.2' >/dev/null && cmp -s "$big" "$data/orbis-update-1.2.xvp"; then
    had_1_2=1
  fi
  : > "$plain"
  release
  if [ "$had_1_2" = 1 ]; then update_1_2; fi
  encipher_manifest "$downloaded"
fi

# The update servers' folders. The setup folder's files are copied, not linked: the wizard
# writes over a bad file there, which must not change what the server holds. The big file and
# the mirror's files are hard links where the file system allows.
rm -rf "$server/orbis" "$server/mirror"
mkdir -p "$server/orbis"
for f in orbis-program.xvp orbis-runtime.exe orbis-scenery.xvp orbis-textures.rar orbis-update-1.1.xvp; do
  cp -f "$data/$f" "$server/orbis/$f"
done
cp -fl "$big" "$server/orbis/orbis-update-1.2.xvp" 2>/dev/null || cp -f "$big" "$server/orbis/orbis-update-1.2.xvp"
files="$server/orbis"
: > "$plain"
release
update_1_2
encipher_manifest "$server/orbis/$(sed -n '9p' "$src/demo/setup.txt" | tr -d '\r')"
echo "The Orbis demo server is down for maintenance. Please try again later or choose the mirror." \
  > "$server/orbis/maintenance.off"
mkdir -p "$server/mirror"
for f in "$server/orbis/"*; do
  cp -fl "$f" "$server/mirror/" 2>/dev/null || cp -f "$f" "$server/mirror/"
done
rm -f "$server/mirror/maintenance.off"
echo "The Orbis demo mirror is down for maintenance. Please try again later or choose the main server." \
  > "$server/mirror/maintenance.off"
echo "$out"
