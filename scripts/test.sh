#!/usr/bin/env bash
# Installs what is missing, builds Tarvik and runs the whole test suite: the
# normal build, then the library tests again under AddressSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
# Every source file follows .clang-format.
find "$root/src" "$root/tests" "$root/bench" \( -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 clang-format --dry-run --Werror
TARVIK_BUILD_DIR="$root/build" bash "$root/scripts/build.sh"
(cd "$root/build" && ctest --output-on-failure -j2 --timeout 600)

# AddressSanitizer pass over the library, the jobs and the command line (tests
# labelled noasan are left out). The embedded engine leaks inside ICU at exit; only
# those leaks are suppressed.
TARVIK_BUILD_DIR="$root/build-asan" CMAKE_BUILD_TYPE=Debug \
  bash "$root/scripts/build.sh" -DTARVIK_SANITIZE=ON -DTARVIK_BUILD_UI=OFF
# The engine's threads leave dynamic TLS that LeakSanitizer's tracer can't
# walk (it crashes at exit); thread-local storage is not scanned.
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0:use_tls=0"
export ASAN_OPTIONS="detect_leaks=1"
(cd "$root/build-asan" && ctest --output-on-failure -j2 --timeout 900 -LE noasan)
