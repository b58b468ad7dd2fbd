#!/usr/bin/env bash
# Installs everything the client, its tests and its benchmarks need on a fresh
# Debian 12 machine (run as root or with sudo available), then the npm
# packages of the front end, the view shell and the stand-in cloud. Safe to run again:
# it skips what is already there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)

sudo_cmd=""
if [ "$(id -u)" != 0 ]; then sudo_cmd="sudo"; fi

mapfile -t pkgs < <(tr ' ' '\n' <"$here/packages.txt" | sed '/^$/d')
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js 20 or newer (the front-end toolchain needs it); Debian's own if none is present.
if ! command -v node >/dev/null || [ "$(node -p 'process.versions.node.split(".")[0]')" -lt 20 ]; then
  missing+=(nodejs npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${#missing[@]} packages: ${missing[*]}"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

for dir in web cloud tests/mcp-peers viewshell; do
  if [ -f "$top/$dir/package-lock.json" ]; then
    stamp="$top/$dir/node_modules/.wendral-lock"
    if [ ! -f "$stamp" ] || ! cmp -s "$top/$dir/package-lock.json" "$stamp"; then
      echo "setup: npm ci in $dir"
      (cd "$top/$dir" && npm ci --no-audit --no-fund --loglevel=error)
      mkdir -p "$top/$dir/node_modules" && cp "$top/$dir/package-lock.json" "$stamp"
    fi
  fi
done
