#!/usr/bin/env bash
# Builds Tarvik, creates Firebird's employee sample database in embedded
# mode and runs Tarvik on it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
work=${TARVIK_DEMO_DIR:-$root/out/demo}
mkdir -p "$work"
bash "$root/scripts/make-employee.sh" "$work/employee.fdb"
"$root/build/src/cli/tarvik-cli" info "$work/employee.fdb"
