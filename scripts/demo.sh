#!/usr/bin/env bash
# Installs what the project needs, builds it into build/, lays out the demo setup folder in
# build/demo and the update server's folder in build/demo-server, starts the update server on
# a free port of 127.0.0.1 and then the wizard, on a machine root of its own in
# build/demo-machine. The server stops when the wizard ends.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Only what the demo runs; the test programs are built by scripts/test.sh.
cmake --build build --parallel --target Setup setup-cipher unrar-standin make-stored-rar demo-server
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No graphical display: DISPLAY and WAYLAND_DISPLAY are not set." >&2
  echo "Run this from a desktop session, or under Xvfb: xvfb-run -a scripts/demo.sh" >&2
  exit 1
fi
echo "Laying out the demo (the first run makes a large update file; later runs reuse it)..."
demo=$(tools/make-demo.sh build build/demo build/demo-server)

portfile=build/demo-server/port
rm -f "$portfile"
build/bin/demo-server --root build/demo-server --port-file "$portfile" &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -f "$portfile"' EXIT
for _ in $(seq 100); do
  [ -s "$portfile" ] && break
  kill -0 "$server" 2>/dev/null || { echo "The update server did not start." >&2; exit 1; }
  sleep 0.1
done
[ -s "$portfile" ] || { echo "The update server did not report its port." >&2; exit 1; }
# The wizard only knows the servers setup.cfg names: point them at the port in use.
tools/make-demo.sh --server-port "$(cat "$portfile")" build build/demo

export SETUP_MACHINE=${SETUP_MACHINE:-$PWD/build/demo-machine}
status=0
"$demo/Setup" || status=$?
exit "$status"
