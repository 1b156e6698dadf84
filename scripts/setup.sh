#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (only those missing).
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libserialport-dev libhidapi-dev
  qt6-base-dev
  xvfb xauth
  nlohmann-json3-dev
  python3 python3-serial
  clang libclang-rt-dev
  graphviz
  groff-base
)

"$(dirname "$0")/installa-pacchetti.sh" "${PACKAGES[@]}"
