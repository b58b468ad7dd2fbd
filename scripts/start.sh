#!/usr/bin/env bash
# Installs everything, builds the client (development build, which accepts the
# loopback stand-in cloud), starts the stand-in cloud on 127.0.0.1 and starts
# the client against it. Ends the stand-in when the client exits.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

# Before minutes of installing and building: without a display the client
# cannot start.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "start: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  echo "start: to run the client on a virtual display:  xvfb-run -a dbus-run-session -- scripts/start.sh" >&2
  exit 2
fi

"$top/scripts/setup.sh"
. "$top/scripts/node-env.sh"
wendral_require_node

# Benchmarks stay configured (only the client is built here), so the
# README's start-up benchmark runs in this same build folder.
cmake -S . -B build/dev -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWENDRAL_LOOPBACK_CLOUD=ON \
  -DWENDRAL_TESTS=OFF -DWENDRAL_BENCH=ON >/dev/null
cmake --build build/dev -j "$(nproc)" --target wendral

portfile=$(mktemp)
node cloud/server.mjs --port 0 --port-file "$portfile" &
cloud_pid=$!
trap 'kill $cloud_pid 2>/dev/null || true; rm -f "$portfile"' EXIT
for _ in $(seq 1 100); do [ -s "$portfile" ] && break; sleep 0.05; done
port=$(cat "$portfile")
echo "start: stand-in cloud on http://127.0.0.1:$port"
WENDRAL_DEV_CLOUD="http://127.0.0.1:$port" "$top/build/dev/src/shell/wendral" "$@"
