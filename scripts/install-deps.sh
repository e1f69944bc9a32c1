#!/usr/bin/env bash
# Installs the Debian bookworm packages the project builds, runs and tests with.
# The UnRAR library, 7-Zip's RAR codec and the RAR archiver come from Debian's non-free
# component, which this script enables with a sources entry of its own, on the mirror and with
# the keyring of the system's own Debian entry.
set -euo pipefail

# The non-free entry to write, in deb822 form, made from the system's own Debian entry for
# bookworm's main component: its URIs and its Signed-By (a keyring file or a key block, taken
# as it stands; none when the entry names none). The files are read in the order given, deb822
# for names ending in ".sources", one-line entries otherwise; the first that has such an entry
# counts. CD-ROM sources are no mirror and are passed over. Prints nothing when none is found.
nonfree_entry() {  # SOURCES_FILE...
  local f
  for f in "$@"; do
    [ -r "$f" ] || continue
    case $f in
      *.sources) awk -v deb822=1 "$nonfree_awk" "$f" ;;
      *) awk -v deb822=0 "$nonfree_awk" "$f" ;;
    esac | grep . && return 0
  done
  return 0
}
nonfree_awk='
function has(list, word,    n, i, w) {
  n = split(list, w, /[ \t]+/)
  for (i = 1; i <= n; i++) if (w[i] == word) return 1
  return 0
}
function mirrors(list,    n, i, w, out) {  # the URIs that are no CD-ROM
  out = ""
  n = split(list, w, /[ \t]+/)
  for (i = 1; i <= n; i++) if (w[i] != "" && w[i] !~ /^cdrom:/) out = out (out == "" ? "" : " ") w[i]
  return out
}
function emit(uris, signed) {
  print "Types: deb"
  print "URIs: " uris
  print "Suites: bookworm bookworm-updates"
  print "Components: non-free"
  if (signed != "") print signed
  done = 1
  exit
}
function stanza(    uris) {  # deb822: the stanza just read
  uris = mirrors(f["uris"])
  if (f["enabled"] != "no" && has(f["types"], "deb") && has(f["suites"], "bookworm") &&
      has(f["components"], "main") && uris != "")
    emit(uris, signed)
  split("", f); signed = ""; key = ""
}
deb822 && /^#/ { next }
deb822 && /^[ \t]*$/ { stanza(); next }
deb822 && /^[ \t]/ {  # a folded line: kept as it is in a key block, else one more word
  if (key == "signed-by") signed = signed "\n" $0
  else if (key != "") f[key] = f[key] " " $0
  next
}
deb822 {
  key = tolower(substr($0, 1, index($0, ":") - 1))
  value = substr($0, index($0, ":") + 1)
  sub(/^[ \t]+/, "", value); sub(/[ \t]+$/, "", value)
  f[key] = value
  if (key == "signed-by") signed = "Signed-By:" (value == "" ? "" : " " value)
  next
}
!deb822 {  # deb [options] uri suite component...
  line = $0
  sub(/#.*/, "", line)
  if (line !~ /^[ \t]*deb[ \t]/) next
  sub(/^[ \t]*deb[ \t]+/, "", line)
  opts = ""
  if (line ~ /^\[/) {
    opts = substr(line, 2, index(line, "]") - 2)
    line = substr(line, index(line, "]") + 1)
  }
  n = split(line, w, /[ \t]+/)
  i = (w[1] == "") ? 2 : 1
  uri = w[i]; suite = w[i + 1]
  main = 0
  for (j = i + 2; j <= n; j++) if (w[j] == "main") main = 1
  if (suite != "bookworm" || !main || mirrors(uri) == "") next
  if (!(uri in seen)) { seen[uri] = 1; uris = uris (uris == "" ? "" : " ") uri }
  if (!keyed) {
    keyed = 1
    m = split(opts, o, /[ \t]+/)
    for (j = 1; j <= m; j++) if (tolower(o[j]) ~ /^signed-by=/) osigned = "Signed-By: " substr(o[j], 11)
  }
}
END {
  if (done) exit
  if (deb822) stanza()
  else if (uris != "") emit(uris, osigned)
}'

main() {
  packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev libgl-dev libegl-dev libxkbcommon-dev
    libcurl4-openssl-dev curl libarchive-dev libarchive-tools libb2-dev zlib1g-dev libacl1-dev acl attr
    libgtest-dev libgmock-dev libcpp-httplib-dev
    liblnk-utils p7zip-full 7zip
    libunrar5 libunrar-dev p7zip-rar rar unrar
    xvfb xauth fonts-dejavu-core fonts-liberation
  )
  missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && exit 0
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"

  # Debian's non-free component, for bookworm only, from the mirror the system uses; the system's
  # own entries stay as they are.
  nonfree=/etc/apt/sources.list.d/setup-wizard-non-free.sources
  if grep -qs '^VERSION_CODENAME=bookworm' /etc/os-release; then
    local entry
    entry=$(nonfree_entry /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list)
    if [ -z "$entry" ]; then
      echo "No Debian bookworm entry for the main component in /etc/apt/sources.list.d/debian.sources" \
        "or /etc/apt/sources.list: enable the non-free component yourself for libunrar5, p7zip-rar," \
        "rar and unrar." >&2
    elif [ "$(cat "$nonfree" 2>/dev/null)" != "$entry" ]; then
      echo "Enabling Debian's non-free component for libunrar5, p7zip-rar, rar and unrar ($nonfree)."
      printf '%s\n' "$entry" | $sudo tee "$nonfree" >/dev/null
    fi
  fi

  # A fresh machine often runs an automatic upgrade first: wait for its package lock rather than
  # fail (apt's own lock timeout, and a retry loop for the lists lock of "apt-get update").
  export DEBIAN_FRONTEND=noninteractive
  apt_waiting() {
    local log rc tries=0
    log=$(mktemp)
    while true; do
      rc=0
      $sudo apt-get -o DPkg::Lock::Timeout=600 "$@" 2>"$log" || rc=$?
      if [ $rc -ne 0 ] && grep -q 'Could not get lock' "$log" && [ $tries -lt 60 ]; then
        [ $tries -eq 0 ] && echo "Another package manager run holds the apt lock; waiting for it (up to 10 minutes)..." >&2
        tries=$((tries + 1))
        sleep 10
        continue
      fi
      cat "$log" >&2
      rm -f "$log"
      return $rc
    done
  }
  apt_waiting update -qq
  apt_waiting install -y -qq --no-install-recommends "${missing[@]}"
}

# Sourced (by its test), it only defines its functions.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  main "$@"
fi
