#!/usr/bin/env bash
# Installs what the project needs, builds it into build/, lays out the demo setup folder in
# build/demo and starts the wizard there.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Only what the demo runs; the test programs are built by scripts/test.sh.
cmake --build build --parallel --target Setup setup-cipher unrar-standin make-stored-rar
demo=$(tools/make-demo.sh build build/demo)
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No graphical display: DISPLAY and WAYLAND_DISPLAY are not set." >&2
  echo "Run this from a desktop session, or under Xvfb (installed now): xvfb-run -a scripts/demo.sh" >&2
  exit 1
fi
exec "$demo/Setup"
