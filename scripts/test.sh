#!/usr/bin/env bash
# Builds everything and runs every test: C++ (normal and sanitizer builds) and front end.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/setup.sh

jobs="$(nproc)"
status=0

echo "== front end"
(cd frontend && npm run build && npx vitest run --exclude 'src/**/*.pty.test.ts') || status=1
# The editor's pty tests drive real shells against deadlines: they run on their own, after the rest.
(cd frontend && npx vitest run src/editor/remoteEditShell.pty.test.ts) || status=1
if [ -f frontend/scripts/browser-tests.mjs ]; then
  # One file at a time: the files share one page and its one real pointer, which a file's hover
  # state must not see another file move.
  (cd frontend && node scripts/browser-tests.mjs --no-file-parallelism) || status=1
fi

echo "== C++ build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHZ_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
echo "== C++ tests"
(cd build && ctest --output-on-failure -j "$jobs" -LE 'bench') || status=1

echo "== C++ sanitizer build (address, undefined behaviour)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHZ_WERROR=ON -DHZ_SANITIZE=ON -DHZ_BUILD_FRONTEND=OFF >/dev/null
cmake --build build-asan -j "$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j "$jobs" -LE 'bench|e2e|nosan') || status=1

if [ -x scripts/fuzz.sh ]; then
  echo "== fuzzing (bounded)"
  bash scripts/fuzz.sh || status=1
fi

exit "$status"
