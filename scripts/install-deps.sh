#!/usr/bin/env bash
# Installs the Debian bookworm packages the project builds, runs and tests with.
# The UnRAR library, 7-Zip's RAR codec and the RAR archiver come from Debian's non-free
# component, which this script enables with a sources entry of its own.
set -euo pipefail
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

# Debian's non-free component, for bookworm only; the system's own entries stay as they are.
nonfree=/etc/apt/sources.list.d/setup-wizard-non-free.sources
if [ ! -f "$nonfree" ] && grep -qs '^VERSION_CODENAME=bookworm' /etc/os-release; then
  echo "Enabling Debian's non-free component for libunrar5, p7zip-rar, rar and unrar ($nonfree)."
  printf '%s\n' 'Types: deb' 'URIs: http://deb.debian.org/debian' \
    'Suites: bookworm bookworm-updates' 'Components: non-free' \
    'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' | $sudo tee "$nonfree" >/dev/null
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
