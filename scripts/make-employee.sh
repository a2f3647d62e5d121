#!/usr/bin/env bash
# Creates Firebird's employee sample database at the given path, in embedded
# mode, from the script that the firebird3.0-examples package ships.
set -euo pipefail
dest=$(realpath -m "$1")
src=/usr/share/doc/firebird3.0-common-doc/examples/employee.sql.gz
rm -f "$dest"
mkdir -p "$(dirname "$dest")"
quoted=${dest//\'/\'\'}
zcat "$src" | sed "s|^create database 'employee.fdb';|create database '${quoted//|/\\|}';|" \
  | isql-fb -q -b >/dev/null
[ -f "$dest" ] || { echo "make-employee: $dest was not created" >&2; exit 1; }
