#!/usr/bin/env bash
# Cross-builds the Windows programs with Debian's MinGW-w64 into build-win/
# (bricola.exe and bricola-tool.exe in build-win/bin/), installing the cross
# tools and Wine with apt-get when they are missing.
# Usage: scripts/build-windows.sh [--tests] [Release|Debug|RelWithDebInfo] [extra cmake args...]
#   --tests   also builds the unit tests (they run under Wine through ctest)
# BRICOLA_WIN_BUILD_DIR names another build folder (default: build-win).
set -euo pipefail
cd "$(dirname "$0")/.."

tests=OFF
if [ "${1:-}" = "--tests" ]; then
  tests=ON
  shift
fi
type=${1:-Release}
shift || true
dir=${BRICOLA_WIN_BUILD_DIR:-build-win}

# groff-base: the zip carries the manual pages as text.
PACKAGES=(g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 ninja-build cmake ccache groff-base)
scripts/installa-pacchetti.sh "${PACKAGES[@]}"

# Paths below the source root are hashed relative to it, so several checkouts
# share the cache.
export CCACHE_BASEDIR="$PWD"
cmake -S . -B "$dir" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE="$type" -DBRICOLA_WERROR=ON -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
  -DBRICOLA_TESTS="$tests" -DBRICOLA_BENCH=OFF "$@" >/dev/null
jobs=${BRICOLA_JOBS:-$(nproc)}
if [ "$tests" = ON ]; then
  cmake --build "$dir" -j"$jobs"
else
  cmake --build "$dir" -j"$jobs" --target bricola bricola-tool
fi
