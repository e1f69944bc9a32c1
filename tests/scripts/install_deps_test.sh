#!/usr/bin/env bash
# install-deps.sh's non-free entry, made from sample sources files in a temporary folder: the
# URIs and the keyring of the system's own Debian entry, in deb822 or one-line form; nothing
# when there is no such entry. Runs no apt and writes nothing outside the folder.
# Usage: install_deps_test.sh SOURCE_DIR
set -euo pipefail
src=${1:?source folder}
# shellcheck source=../../scripts/install-deps.sh
source "$src/scripts/install-deps.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
entry() {  # URIS [SIGNED_BY_LINES]: the entry expected
  printf '%s\n' 'Types: deb' "URIs: $1" 'Suites: bookworm bookworm-updates' 'Components: non-free'
  if [ -n "${2:-}" ]; then printf '%s\n' "$2"; fi
}
run() {  # WHAT EXPECTED: the entry from $tmp/debian.sources and $tmp/sources.list
  local got
  got=$(nonfree_entry "$tmp/debian.sources" "$tmp/sources.list")
  if [ "$got" != "$2" ]; then
    printf 'FAIL: %s\n--- expected\n%s\n--- got\n%s\n' "$1" "$2" "$got" >&2
    failures=$((failures + 1))
  fi
  rm -f "$tmp/debian.sources" "$tmp/sources.list"
}
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

cat > "$tmp/debian.sources" <<SOURCES
Types: deb
# a comment inside the stanza
URIs: http://mirror.example/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: $keyring

Types: deb
URIs: http://mirror.example/debian-security
Suites: bookworm-security
Components: main
Signed-By: $keyring
SOURCES
run "deb822, the main stanza and not the security one" "$(entry http://mirror.example/debian "Signed-By: $keyring")"

cat > "$tmp/debian.sources" <<'SOURCES'
types: deb deb-src
uris: http://one.example/debian
  https://two.example/debian/
suites: bookworm
components: contrib main
SOURCES
run "deb822, field names in any case, folded URIs, no keyring" \
  "$(entry "http://one.example/debian https://two.example/debian/")"

cat > "$tmp/debian.sources" <<SOURCES
Types: deb
URIs: http://off.example/debian
Suites: bookworm
Components: main
Enabled: no
Signed-By: /nowhere.gpg

Types: deb-src
URIs: http://sources.example/debian
Suites: bookworm
Components: main

Types: deb
URIs: cdrom:[Debian_12]/ http://on.example/debian
Suites: bookworm
Components: main
Signed-By: $keyring
SOURCES
run "deb822, passing over a disabled stanza, a source stanza and the CD-ROM" \
  "$(entry http://on.example/debian "Signed-By: $keyring")"

cat > "$tmp/debian.sources" <<'SOURCES'
Types: deb
URIs: http://mirror.example/debian
Suites: bookworm
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPL0BUBEADmW5NdOOHwPIJlgPu6JDcKw/NZJPR8lsD9K7oN1Q==
 -----END PGP PUBLIC KEY BLOCK-----
SOURCES
run "deb822, a key block kept as it stands" "$(entry http://mirror.example/debian 'Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPL0BUBEADmW5NdOOHwPIJlgPu6JDcKw/NZJPR8lsD9K7oN1Q==
 -----END PGP PUBLIC KEY BLOCK-----')"

cat > "$tmp/sources.list" <<SOURCES
# deb cdrom:[Debian GNU/Linux 12.5.0 _Bookworm_ - Official amd64 DVD Binary-1]/ bookworm main
deb cdrom:[Debian GNU/Linux 12.5.0 _Bookworm_ - Official amd64 DVD Binary-1]/ bookworm main
deb [ arch=amd64 signed-by=$keyring ] http://mirror.example/debian/ bookworm main contrib
deb-src http://mirror.example/debian/ bookworm main
deb http://mirror.example/debian/ bookworm-updates main
deb http://mirror.example/debian-security bookworm-security main
deb http://second.example/debian bookworm main   # a second mirror
SOURCES
run "one-line entries, without a deb822 file" \
  "$(entry "http://mirror.example/debian/ http://second.example/debian" "Signed-By: $keyring")"

cat > "$tmp/debian.sources" <<'SOURCES'
Types: deb
URIs: http://mirror.example/debian-security
Suites: bookworm-security
Components: main
SOURCES
printf 'deb http://listed.example/debian bookworm main non-free-firmware\n' > "$tmp/sources.list"
run "a deb822 file without the entry gives way to the one-line file" "$(entry http://listed.example/debian)"

cat > "$tmp/debian.sources" <<'SOURCES'
Types: deb
URIs: http://mirror.example/debian
Suites: trixie
Components: main
SOURCES
printf 'deb http://mirror.example/debian bookworm contrib\ndeb [signed-by=/k.gpg] cdrom:[x]/ bookworm main\n' \
  > "$tmp/sources.list"
run "no entry for bookworm's main component from a mirror" ""
run "no sources files at all" ""

[ "$failures" -eq 0 ] && echo "all checks passed"
exit $((failures > 0))
