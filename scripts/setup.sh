#!/usr/bin/env bash
# Installs every Debian package Tarvik needs to build, test and run.
# Run as root on Debian 12; does nothing when all are present.
set -euo pipefail

packages=(
  build-essential cmake g++ pkg-config clang-format
  libgtest-dev googletest libfmt-dev libcli11-dev nlohmann-json3-dev zlib1g-dev libxxhash-dev
  libfbclient2 firebird-dev firebird3.0-server-core firebird3.0-server firebird3.0-utils firebird3.0-examples
  qt6-base-dev xvfb xauth fonts-dejavu-core
  time
  binutils dpkg-dev man-db desktop-file-utils
  iproute2 iputils-ping vde2
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi
