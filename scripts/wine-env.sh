# The Wine set-up every run of the Windows programs on this machine shares
# (the unit tests through CTest's emulator, the end-to-end tests, by hand).
# Source it, then call wine_start before the first program:
#   . scripts/wine-env.sh build-win && wine_start
# The argument (or BRICOLA_WIN_BUILD_DIR, default build-win) is the Windows
# build folder; the Wine prefix lives inside it (wineprefix/), so runs never
# depend on ~/.wine and a clean build folder gets a clean prefix.

_bricola_win_dir=${1:-${BRICOLA_WIN_BUILD_DIR:-build-win}}
mkdir -p "$_bricola_win_dir"
export WINEPREFIX
WINEPREFIX=$(cd "$_bricola_win_dir" && pwd)/wineprefix
unset _bricola_win_dir
# 64-bit prefix only (the programs are 64-bit; Debian's wine32 is not needed).
export WINEARCH=win64
# No Wine diagnostics mixed into the programs' output.
export WINEDEBUG=-all
# No debugger: a crashed program must end with a failing status, not wait in
# (or be reported as a success by) winedbg.
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree,mshtml="

# Starts a persistent Wine server for the prefix and runs one throwaway
# program: the first start in a fresh prefix builds it (wineboot, several
# seconds) and starts Wine's own services, which a test must not wait on.
# Prints how long that took.
wine_start() {
  local start=$SECONDS
  mkdir -p "$WINEPREFIX"
  # Refused when the prefix's server already runs: that one serves.
  wineserver -p 2>/dev/null || true
  wine cmd /c exit >/dev/null 2>&1 || {
    echo "wine cannot run a program in $WINEPREFIX" >&2
    return 1
  }
  # The user's own temporary folder (a run of the end-to-end tests that was
  # cut short leaves TEMP naming its folder, gone by now).
  local v
  for v in TEMP TMP; do
    wine reg add 'HKCU\Environment' /v "$v" /t REG_EXPAND_SZ /d '%USERPROFILE%\Temp' /f >/dev/null 2>&1
  done
  echo "Wine ready in $WINEPREFIX ($((SECONDS - start)) s)"
}

# Ends the Wine server of the prefix (and every program still running in it).
wine_stop() {
  wineserver -k 2>/dev/null || true
}
