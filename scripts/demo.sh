#!/usr/bin/env bash
# Builds Tarvik, creates Firebird's employee sample database in embedded
# mode, clones it into a new file with tarvik-cli and shows the clone's log.
#
# The files go to $TARVIK_DEMO_DIR (default out/demo); the build to
# $TARVIK_BUILD_DIR (default build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARVIK_BUILD_DIR:-$root/build}
bash "$root/scripts/setup.sh"
TARVIK_BUILD_DIR="$build" bash "$root/scripts/build.sh"
cli="$build/src/cli/tarvik-cli"

work=${TARVIK_DEMO_DIR:-$root/out/demo}
mkdir -p "$work"
source_db="$work/employee.fdb"
clone_db="$work/employee-clone.fdb"
bash "$root/scripts/make-employee.sh" "$source_db"
"$cli" info "$source_db"

echo
echo "tarvik-cli clone $source_db $clone_db"
echo
# The log goes to the terminal and to clone.log; the clone's exit code is
# the script's.
"$cli" clone --replace "$source_db" "$clone_db" | tee "$work/clone.log"
echo
"$cli" info "$clone_db"
echo
echo "Clone: $clone_db (log: $work/clone.log)"
