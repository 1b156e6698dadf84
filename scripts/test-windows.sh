#!/usr/bin/env bash
# The Windows stage of CI: cross-builds bricola.exe, bricola-tool.exe and the
# tests with MinGW-w64 (scripts/build-windows.sh, into build-win/), runs the
# unit tests and the end-to-end tests under Wine (the latter against the Linux
# bricola-sim and bricola-mkimage of build/, built when missing), and makes the
# zip for Windows (build-win/bricola-<version>-win64.zip).
# BRICOLA_WIN_BUILD_DIR and BRICOLA_BUILD_DIR name other build folders.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
dir=${BRICOLA_WIN_BUILD_DIR:-build-win}
linux=${BRICOLA_BUILD_DIR:-build}

if [ ! -x "$linux/bin/bricola-sim" ] || [ ! -x "$linux/bin/bricola-mkimage" ]; then
  scripts/setup.sh
  BRICOLA_BUILD_DIR=$linux scripts/build.sh Release
fi
BRICOLA_WIN_BUILD_DIR=$dir scripts/build-windows.sh --tests Release -DBRICOLA_LINUX_BIN="$(cd "$linux/bin" && pwd)"
built=$SECONDS
echo "== Windows build: $((built - start)) s"

. scripts/wine-env.sh "$dir"
trap wine_stop EXIT
wine_start
# What a first run shows: batch mode with nothing to do ends with 72, -? prints the usage.
status=0
wine "$dir/bin/bricola.exe" -B >/dev/null 2>&1 || status=$?
if [ "$status" -ne 72 ]; then
  echo "wine bricola.exe -B ended with $status, not 72" >&2
  exit 1
fi
if ! wine "$dir/bin/bricola.exe" '-?' | grep -q '^Bricola \[-?\] \[-C {Com}\]'; then
  echo "wine bricola.exe -? printed no usage" >&2
  exit 1
fi
# One test at a time: they share the prefix, whose TEMP each end-to-end test
# points at its own folder (CTest's resource lock "wineprefix").
(cd "$dir" && ctest --output-on-failure -j"$(nproc)" --timeout 300)
tested=$SECONDS
echo "== Windows tests under Wine: $((tested - built)) s"

(cd "$dir" && cpack -G ZIP >/dev/null)
zip=$(ls "$dir"/bricola-*-win64.zip)
/usr/bin/python3 - "$zip" <<'PY'
import sys, zipfile
nomi = zipfile.ZipFile(sys.argv[1]).namelist()
attesi = ["bin/bricola.exe", "bin/bricola-tool.exe", "doc/bricola.txt", "doc/bricola-tool.txt", "bootstrap/README.txt"]
mancanti = [a for a in attesi if not any(n.endswith("/" + a) for n in nomi)]
if mancanti:
    sys.exit("%s lacks %s" % (sys.argv[1], ", ".join(mancanti)))
PY
echo "== $zip; Windows stage: $((SECONDS - start)) s"
