#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
scripts/build.sh Release
cd build
ctest --output-on-failure -j"$(nproc)" --timeout 300
