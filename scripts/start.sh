#!/usr/bin/env bash
# Installs everything, builds the client (development build, which accepts the
# loopback stand-in cloud), starts the stand-in cloud on 127.0.0.1 and starts
# the client against it. Ends the stand-in when the client exits.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/setup.sh"

cmake -S . -B build/dev -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWENDRAL_LOOPBACK_CLOUD=ON \
  -DWENDRAL_TESTS=OFF -DWENDRAL_BENCH=OFF >/dev/null
cmake --build build/dev -j "$(nproc)" --target wendral

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "start: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  echo "start: to run the client on a virtual display:  xvfb-run -a dbus-run-session -- scripts/start.sh" >&2
  exit 2
fi

portfile=$(mktemp)
node cloud/server.mjs --port 0 --port-file "$portfile" &
cloud_pid=$!
trap 'kill $cloud_pid 2>/dev/null || true; rm -f "$portfile"' EXIT
for _ in $(seq 1 100); do [ -s "$portfile" ] && break; sleep 0.05; done
port=$(cat "$portfile")
echo "start: stand-in cloud on http://127.0.0.1:$port"
WENDRAL_DEV_CLOUD="http://127.0.0.1:$port" "$top/build/dev/src/shell/wendral" "$@"
