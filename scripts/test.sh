#!/usr/bin/env bash
# Installs everything, builds once under AddressSanitizer + UBSan, and runs
# every test tier: the unit tier (no display), the desktop tier (Xvfb +
# private session bus), each fuzz target for 20 s, and the front end's
# checks and tests.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

# Each "== step" prints its wall seconds when it ends, and the run ends (or
# stops) with every step's time in one table: the CI log shows where the time
# goes.
step_name=""
step_start=0
step_table=""
step_end() {
  [ -n "$step_name" ] || return 0
  local took=$((SECONDS - step_start))
  echo "== $step_name: ${took} s"
  step_table+=$(printf '%6d s  %s' "$took" "$step_name")$'\n'
  step_name=""
}
step() {
  step_end
  step_name=$1
  step_start=$SECONDS
  echo "== $1"
}
run_start=$SECONDS
step_summary() {
  local rc=$?
  step_end
  if [ -n "$step_table" ]; then
    printf '== step times\n%s%6d s  total\n' "$step_table" "$((SECONDS - run_start))"
  fi
  return "$rc"
}
trap step_summary EXIT

step "set-up"
"$top/scripts/setup.sh"
# Node.js 20 or newer first on PATH for everything below (builds, tests that
# run scripts, the front end's checks).
. "$top/scripts/node-env.sh"
wendral_require_node

jobs=$(nproc)
# The compiler cache keys on paths relative to the checkout and not on the
# build folder, so a fresh clone elsewhere (as CI makes) reuses what an
# earlier build of the same sources left.
export CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=1
export CTEST_OUTPUT_ON_FAILURE=1
werror=OFF
if [ "${CI:-}" = true ]; then werror=ON; fi
# A CI machine builds cold: batching each target's sources (a unity build)
# parses the shared headers once a batch. A developer's run keeps one object
# a file (an edit rebuilds its file, not its batch); WENDRAL_UNITY=ON|OFF
# chooses either way.
unity=${WENDRAL_UNITY:-OFF}
if [ -z "${WENDRAL_UNITY:-}" ] && [ "${CI:-}" = true ]; then unity=ON; fi

# One build makes every program, under AddressSanitizer and UBSan: the
# client, the desktop tier's programs, the unit tier and the benchmarks (CI
# only compiles those). A second, optimised build of the same libraries cost
# a 2-core machine about 9 minutes and tested nothing the sanitized one does
# not.
step "build (everything, under the sanitizers)"
# Line tables only (-g1): enough for stack traces, and a quarter less compile
# time than full debug information on a small CI machine.
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1" -DWENDRAL_SANITIZE=ON \
  -DWENDRAL_LOOPBACK_CLOUD=ON -DWENDRAL_WERROR=$werror -DWENDRAL_UNITY=$unity >/dev/null
cmake --build build/test -j "$jobs" --target wendral desktop-tests unit-tests benches

step "lint (changed C++ lines)"
# Findings fail the run only with WENDRAL_LINT_STRICT=1 for now: the checks
# are new, and code landed before them is not yet formatted their way.
if ! LINT_JOBS=$jobs "$top/scripts/lint.sh" build/test; then
  if [ "${WENDRAL_LINT_STRICT:-0}" = 1 ]; then exit 1; fi
  echo "lint: the findings above do not fail this run (WENDRAL_LINT_STRICT=1 makes them)"
fi

export UBSAN_OPTIONS=print_stacktrace=1
step "unit tests"
(cd build/test && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions="$top/tests/sanitizer/lsan.supp" \
  ctest -L unit -j "$jobs" --timeout 900)

step "desktop tests"
# One at a time: tests that drive the pointer and keyboard with xdotool share
# the display with every other window. A failure is retried once, so a run
# only fails on a fault that repeats. No leak check here: GTK and WebKit keep
# what they made until the process ends, by design; the unit tier checks our
# own code for leaks.
export ASAN_OPTIONS=detect_leaks=0
scripts/desktop_session.sh \
  bash -c "cd build/test && ctest -L desktop -E gateway_keyring_tests -j 1 --repeat until-pass:2 --timeout 600"
# The keyring test starts its own Secret Service: it gets a session bus that
# no earlier window has used (a web view there activates the desktop keyring).
dbus-run-session -- bash -c "cd build/test && ctest -R gateway_keyring_tests --repeat until-pass:2 --timeout 120"
unset ASAN_OPTIONS

# The page the native build packed is the page tests' page too (the same vite
# build of this tree), so the front-end tier does not build it again.
page_dist=$top/build/test/src/context/dist
# A CI machine's disk is small, and no tier below uses the rest of the test
# build (a developer's stays).
if [ "${CI:-}" = true ]; then
  rm -rf build/page-dist
  if [ -d "$page_dist" ]; then mv "$page_dist" build/page-dist; fi
  page_dist=$top/build/page-dist
  rm -rf build/test
fi

step "fuzzing (20 s a target, one a core)"
"$top/scripts/fuzz.sh" 20

if [ -f web/package.json ]; then
  step "front end"
  (cd web && npm run --silent check && WENDRAL_PAGE_BUILT="$page_dist" npm run --silent test)
fi
if [ -f viewshell/package.json ]; then
  step "view shell"
  (cd viewshell && npm run --silent check && npm run --silent test)
fi
if [ -f cloud/package.json ]; then
  step "stand-in cloud"
  (cd cloud && npm run --silent test)
fi
echo "all test tiers passed"
