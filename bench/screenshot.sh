#!/usr/bin/env bash
# Shows the desktop program's main window on a virtual X display and saves a
# picture of it, and one of the connection editor next to it.
# Usage: bench/screenshot.sh [OUTPUT.png]   (default: build/screenshots/tarvik.png)
# Needs the `tarvik` program built (scripts/build.sh) and xvfb with xauth.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARVIK_BUILD_DIR:-$root/build}
program="$build/src/ui/tarvik"
output=$(realpath -m "${1:-$build/screenshots/tarvik.png}")
[ -x "$program" ] || { echo "No program at $program; build it first." >&2; exit 1; }
mkdir -p "$(dirname "$output")"
# The program saves the pictures itself and ends; the timeout bounds a hang.
TARVIK_SCREENSHOT="$output" QT_QPA_PLATFORM=xcb \
  timeout 60 xvfb-run --auto-servernum --server-args="-screen 0 1024x768x24" "$program"
echo "Saved $output and ${output%.*}-editor.${output##*.}"
