#!/usr/bin/env bash
# Runs a command the way the desktop tests need it: on a virtual X display,
# with a private session bus whose Secret Service has an unlocked default
# keyring. Without one, the first sealed store asks the keyring to create a
# collection, and that prompt waits for a person who is not there.
#   scripts/desktop_session.sh <command> [args...]
set -euo pipefail
if [ "${WENDRAL_IN_DESKTOP_SESSION:-}" != 1 ]; then
  export WENDRAL_IN_DESKTOP_SESSION=1
  exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$0" "$@"
fi
keyrings=$(mktemp -d)
trap 'rm -rf "$keyrings"' EXIT
# A throwaway keyring in a folder of its own, so a developer's own keyrings
# are never touched; its password exists only for this session.
password=$(head -c 18 /dev/urandom | base64)
printf '%s' "$password" |
  XDG_DATA_HOME="$keyrings" gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
unset password
# Until the daemon owns the Secret Service's name, a lookup would have the bus
# start another one with no unlocked keyring (which then keeps the name).
for _ in $(seq 100); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' && break
  sleep 0.1
done
"$@"
