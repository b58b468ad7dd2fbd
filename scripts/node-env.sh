# Sourced by the other scripts (with $top set to the repository's root).
# The front-end toolchain needs Node.js 20 or newer; Debian 12's own is 18.
# `wendral_use_node` puts a new enough Node first on PATH — the project's own
# copy in .tools/node when setup.sh installed one, else the system's — and
# answers 1 when there is none.
WENDRAL_NODE_MIN=20
WENDRAL_OWN_NODE_DIR="$top/.tools/node"
WENDRAL_OWN_NODE_BIN="$WENDRAL_OWN_NODE_DIR/node_modules/.bin"

# The major version of the Node at $1, or 0 when it cannot tell.
wendral_node_major() {
  local major
  major=$("$1" -p 'process.versions.node.split(".")[0]' 2>/dev/null) || major=0
  case "$major" in '' | *[!0-9]*) major=0 ;; esac
  echo "$major"
}

wendral_use_node() {
  if [ -x "$WENDRAL_OWN_NODE_BIN/node" ] && [ "$(wendral_node_major "$WENDRAL_OWN_NODE_BIN/node")" -ge "$WENDRAL_NODE_MIN" ]; then
    PATH="$WENDRAL_OWN_NODE_BIN:$PATH"
    export PATH
    return 0
  fi
  local system
  system=$(command -v node) || return 1
  [ "$(wendral_node_major "$system")" -ge "$WENDRAL_NODE_MIN" ]
}

# As wendral_use_node, but ends the calling script when there is none.
wendral_require_node() {
  wendral_use_node && return 0
  echo "$(basename "$0"): no Node.js $WENDRAL_NODE_MIN or newer (found: $(node --version 2>/dev/null || echo none)); run scripts/setup.sh" >&2
  exit 1
}
