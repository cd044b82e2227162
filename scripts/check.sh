#!/usr/bin/env bash
# The test command: check the layering, set up, configure, build, and run every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${KIVO_BUILD_DIR:-$root/build}"

"$root/scripts/check_layering.sh"
"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
# All cores, whatever a calling shell asks for: the test command is the one everybody waits on.
cmake --build "$build" --parallel "$(nproc)"
# A file the build took from a package that set-up would not install fails here, not on a new machine.
"$root/scripts/check-packages.sh" "$build"
cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)"
