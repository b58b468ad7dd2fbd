#!/usr/bin/env bash
# Installs everything, builds, and runs every test tier:
#   unit (no display), desktop (Xvfb + private session bus), the unit tier
#   again under AddressSanitizer + UBSan, each fuzz target for 20 s, and the
#   front end's checks and tests.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/setup.sh"
# Node.js 20 or newer first on PATH for everything below (builds, tests that
# run scripts, the front end's checks).
. "$top/scripts/node-env.sh"
wendral_require_node

jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1
werror=OFF
if [ "${CI:-}" = true ]; then werror=ON; fi

echo "== build (test configuration)"
# Line tables only (-g1): enough for stack traces, and a quarter less compile
# time than full debug information on a small CI machine.
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DWENDRAL_LOOPBACK_CLOUD=ON -DWENDRAL_WERROR=$werror >/dev/null
cmake --build build/test -j "$jobs"

echo "== lint (changed C++ lines)"
# Findings fail the run only with WENDRAL_LINT_STRICT=1 for now: the checks
# are new, and code landed before them is not yet formatted their way.
if ! LINT_JOBS=$jobs "$top/scripts/lint.sh" build/test; then
  if [ "${WENDRAL_LINT_STRICT:-0}" = 1 ]; then exit 1; fi
  echo "lint: the findings above do not fail this run (WENDRAL_LINT_STRICT=1 makes them)"
fi

echo "== unit tests"
(cd build/test && ctest -L unit -j "$jobs" --timeout 600)

echo "== desktop tests"
# One at a time: tests that drive the pointer and keyboard with xdotool share
# the display with every other window. A failure is retried once, so a run
# only fails on a fault that repeats.
scripts/desktop_session.sh \
  bash -c "cd build/test && ctest -L desktop -E gateway_keyring_tests -j 1 --repeat until-pass:2 --timeout 600"
# The keyring test starts its own Secret Service: it gets a session bus that
# no earlier window has used (a web view there activates the desktop keyring).
dbus-run-session -- bash -c "cd build/test && ctest -R gateway_keyring_tests --repeat until-pass:2 --timeout 120"

# A CI machine's disk is small, and no tier below uses the test build: it
# goes before the sanitizer build is made (a developer's stays).
if [ "${CI:-}" = true ]; then rm -rf build/test; fi

echo "== unit tests under sanitizers"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1" -DWENDRAL_SANITIZE=ON \
  -DWENDRAL_DESKTOP=OFF -DWENDRAL_BENCH=OFF -DWENDRAL_WEB=OFF \
  -DWENDRAL_LOOPBACK_CLOUD=ON -DWENDRAL_WERROR=$werror >/dev/null
cmake --build build/asan -j "$jobs" --target unit-tests
(cd build/asan && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions="$top/tests/sanitizer/lsan.supp" UBSAN_OPTIONS=print_stacktrace=1 \
  ctest -L unit -j "$jobs" --timeout 900)

if [ "${CI:-}" = true ]; then rm -rf build/asan; fi

echo "== fuzzing (20 s a target, one a core)"
"$top/scripts/fuzz.sh" 20

if [ -f web/package.json ]; then
  echo "== front end"
  (cd web && npm run --silent check && npm run --silent test)
fi
if [ -f viewshell/package.json ]; then
  echo "== view shell"
  (cd viewshell && npm run --silent check && npm run --silent test)
fi
if [ -f cloud/package.json ]; then
  echo "== stand-in cloud"
  (cd cloud && npm run --silent test)
fi
echo "all test tiers passed"
