#!/usr/bin/env bash
# The demo's update server: whole files, byte ranges, missing files and paths that climb out of
# its folder; then the server folder make-demo.sh lays out: its online manifest deciphers to
# the release and the two updates, and every file it names is served with its size and hash;
# a second layout keeps what the wizard downloaded and the manifest it extended.
# Usage: demo_server_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=${1:?build folder}
src=${2:?source folder}
tmp=$(mktemp -d)
server=""
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
failures=0
check() {  # WHAT EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1: expected '$2', got '$3'" >&2
    failures=$((failures + 1))
  fi
}
start_server() {  # ROOT
  rm -f "$tmp/port"
  "$build/bin/demo-server" --root "$1" --port-file "$tmp/port" >/dev/null &
  server=$!
  for _ in $(seq 100); do [ -s "$tmp/port" ] && break; sleep 0.05; done
  port=$(cat "$tmp/port")
}
stop_server() { kill "$server"; wait "$server" || true; server=""; }
code() { curl -s -o /dev/null -w '%{http_code}' "$@"; }

mkdir -p "$tmp/root/sub" "$tmp/outside"
head -c 70000 /dev/urandom > "$tmp/root/sub/file.bin"
echo secret > "$tmp/outside/secret.txt"
start_server "$tmp/root"
url="http://127.0.0.1:$port"

check "whole file status" 200 "$(curl -s -o "$tmp/whole" -w '%{http_code}' "$url/sub/file.bin")"
check "whole file bytes" same "$(cmp -s "$tmp/whole" "$tmp/root/sub/file.bin" && echo same || echo differ)"
# A resumed download asks from an offset to the end; a range may also be closed or a suffix.
while read -r range skip count; do
  got=$(curl -s -D "$tmp/head" -o "$tmp/part" -w '%{http_code}' -r "$range" "$url/sub/file.bin")
  check "range $range status" 206 "$got"
  last=$((skip + count - 1))
  check "range $range header" "bytes $skip-$last/70000" \
    "$(tr -d '\r' < "$tmp/head" | sed -n 's/^Content-Range: //Ip')"
  check "range $range length" "$count" "$(stat -c %s "$tmp/part")"
  check "range $range bytes" same \
    "$(cmp -s -i "$skip:0" -n "$count" "$tmp/root/sub/file.bin" "$tmp/part" && echo same || echo differ)"
done <<'CASES'
65536- 65536 4464
0- 0 70000
100-199 100 100
69990-80000 69990 10
-10 69990 10
CASES
check "range past the end" 416 "$(code -r 70000- "$url/sub/file.bin")"
check "missing file" 404 "$(code "$url/sub/none.bin")"
check "folder" 404 "$(code "$url/sub/")"
check "dot-dot" 404 "$(code --path-as-is "$url/../outside/secret.txt")"
check "encoded dot-dot" 404 "$(code --path-as-is "$url/sub/%2e%2e/%2e%2e/outside/secret.txt")"
stop_server

# The demo layout, with a small big update so that the test stays quick.
lay_out() { DEMO_BIG_MIB=1 DEMO_CACHE="$tmp/cache" "$src/tools/make-demo.sh" "$build" "$tmp/demo" "$tmp/server" >/dev/null; }
lay_out
decipher() {  # MANIFEST: the plain lines
  tr -d '\r' < "$1" | while IFS= read -r line; do
    if [[ $line == \[*\] ]]; then
      name=${line#[}
      printf '[%s]\n' "$(printf '%s\n' "${name%]}" | "$build/bin/setup-cipher" -d)"
    else
      printf '%s\n%s\n' "${line%%=*}" "${line#*=}" | "$build/bin/setup-cipher" -d | paste -sd=
    fi
  done
}
sections() { decipher "$1" | grep '^\[' | paste -sd'|'; }
release="[Orbis 3-7 Demo 1.0]|[Orbis 3-7 Demo Update 1.1]"
all="$release|[Orbis 3-7 Demo Update 1.2]"
# Every file a plain manifest lists has its size and hash in FOLDER.
check_listed() {  # WHAT PLAIN_MANIFEST FOLDER
  local key value n
  while IFS='=' read -r key value; do
    [[ $key == filename* ]] || continue
    n=${key#filename}
    check "$1 $value size" "$(grep -A5 "^filename$n=$value\$" "$2" | sed -n 's/^size[0-9]*=//p' | head -1)" \
      "$(stat -c %s "$3/$value" 2>/dev/null)"
    check "$1 $value hash" "$(grep -A6 "^filename$n=$value\$" "$2" | sed -n 's/^hash[0-9]*=//p' | head -1)" \
      "$(md5sum "$3/$value" 2>/dev/null | cut -d' ' -f1 | tr a-f A-F)"
  done < "$2"
}
start_server "$tmp/server"
for folder in orbis mirror; do
  decipher "$tmp/server/$folder/online.ver" > "$tmp/online.txt"
  check "$folder sections" "$all" "$(sections "$tmp/server/$folder/online.ver")"
  mkdir -p "$tmp/fetched/$folder"
  count=0
  while IFS='=' read -r key value; do
    [[ $key == filename* ]] || continue
    curl -s -o "$tmp/fetched/$folder/$value" "http://127.0.0.1:$port/$folder/$value"
    count=$((count + 1))
  done < "$tmp/online.txt"
  check "$folder files" 6 "$count"
  check_listed "$folder" "$tmp/online.txt" "$tmp/fetched/$folder"
  check "$folder maintenance off" 404 "$(code "http://127.0.0.1:$port/$folder/maintenance.on")"
done
stop_server
# The downloaded-updates manifest lists the release and the first update only.
check "downloaded sections" "$release" "$(sections "$tmp/demo/data/downloaded.ver")"
# A second layout over a demo whose wizard downloaded update 1.2: the manifest it extended and
# every file of the data folder stay as they were, and the server offers the same files.
data="$tmp/demo/data"
cp "$tmp/server/orbis/orbis-update-1.2.xvp" "$data/"
sed 's/$/\r/' "$tmp/server/orbis/online.ver" > "$data/downloaded.ver"  # CR LF, as the wizard writes it
(cd "$data" && md5sum ./* > "$tmp/before.md5")
lay_out
check "kept data folder" same "$(cd "$data" && md5sum ./* | cmp -s - "$tmp/before.md5" && echo same || echo changed)"
check "kept manifest sections" "$all" "$(sections "$data/downloaded.ver")"
for folder in orbis mirror; do
  for f in orbis-program.xvp orbis-scenery.xvp orbis-textures.rar orbis-update-1.1.xvp orbis-runtime.exe; do
    check "$folder serves the data folder's $f" same \
      "$(cmp -s "$data/$f" "$tmp/server/$folder/$f" && echo same || echo differ)"
  done
done

# An archive gone from the data folder is made again, and the manifest follows it, still with
# the update it listed.
rm "$data/orbis-scenery.xvp"
lay_out
check "remade archive" present "$([ -f "$data/orbis-scenery.xvp" ] && echo present || echo missing)"
check "rewritten manifest sections" "$all" "$(sections "$data/downloaded.ver")"
decipher "$data/downloaded.ver" > "$tmp/downloaded.txt"
check_listed "rewritten manifest" "$tmp/downloaded.txt" "$data"

# A download cut short is not listed and stays for the next resume; a missing manifest is made
# with the release and the first update.
head -c 1000 "$tmp/server/orbis/orbis-update-1.2.xvp" > "$data/orbis-update-1.2.xvp"
rm "$data/downloaded.ver"
lay_out
check "fresh manifest sections" "$release" "$(sections "$data/downloaded.ver")"
check "partial download kept" 1000 "$(stat -c %s "$data/orbis-update-1.2.xvp")"

# setup.cfg names both servers, pointed at the port the server took.
"$src/tools/make-demo.sh" --server-port 43210 "$build" "$tmp/demo"
check "server lines" "Demo server,http://127.0.0.1:43210/orbis/|Demo mirror,http://127.0.0.1:43210/mirror/" \
  "$("$build/bin/setup-cipher" -d < "$tmp/demo/data/setup.cfg" | sed -n '11,$p' | paste -sd'|')"

[ "$failures" -eq 0 ] && echo "all checks passed"
exit $((failures > 0))
