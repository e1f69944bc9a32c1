#!/usr/bin/env bash
# Installs the Debian bookworm packages the project builds, runs and tests with.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libgl-dev libegl-dev libxkbcommon-dev
  libcurl4-openssl-dev libarchive-dev libarchive-tools zlib1g-dev libacl1-dev acl attr
  libgtest-dev libgmock-dev libcpp-httplib-dev
  liblnk-utils p7zip-full 7zip
  xvfb xauth fonts-dejavu-core
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
