#!/usr/bin/env bash
# The Windows packages as a parent meets them, under wine: the installer
# made by CPack installs for one user without administrator rights (the
# program in the user's own programs folder, a Start menu entry, an entry in
# the list of installed programs, nothing for every user), the installed
# program runs, and the uninstaller takes it all away again; the zip holds
# the same program. A second build from clean, in another folder, makes the
# same files byte for byte.
#
#   tests/e2e/windows_package_e2e.sh SOURCE_DIR BUILD_DIR WINE_PREFIX
#
# Exits 0 when every check passes, 1 on a failure, 77 when wine, makensis or
# the toolchain is missing.
set -uo pipefail

SOURCE=${1:?usage: windows_package_e2e.sh SOURCE_DIR BUILD_DIR WINE_PREFIX}
BUILD=${2:?}
PREFIX=$(realpath -m "${3:?}")
HERE=$(cd "$(dirname "$0")" && pwd)
WINE_RUN=$HERE/../machines/windows/wine_run.sh

source "$HERE/e2e_common.sh"
require_tools wine makensis cpack file x86_64-w64-mingw32-g++-posix ||
  skip "$MISSING_TOOL is not installed (apt-get install wine wine64 nsis file g++-mingw-w64-x86-64-posix)"
make_work_dir keyshow-windows-package
export WINEPREFIX=$PREFIX WINEDEBUG=-all
stop_wine() { wineserver -k 2>/dev/null || true; }
CLEANUP_HOOK=stop_wine
unset DISPLAY  # an installer run silently shows nothing

# --- the packages, twice from the same sources -----------------------------------
package() {
  cpack --config "$1/CPackConfig.cmake" -G "NSIS;ZIP" -B "$2" >"$2.log" 2>&1 ||
    { fail "cpack in $1: $(tail -n3 "$2.log")"; return 1; }
}
package "$BUILD" "$WORK/first" || exit 1
INSTALLER=$(ls "$WORK"/first/keyshow-*-windows-x64.exe)
ZIP=$(ls "$WORK"/first/keyshow-*-windows-x64.zip)
# The build machine's other build from clean: the program alone, in a folder
# of another name, with the same toolchain and flags.
cache() { sed -n "s/^$1:[A-Z]*=//p" "$BUILD/CMakeCache.txt"; }
if cmake -S "$SOURCE" -B "$WORK/again" -G Ninja --toolchain "$(cache CMAKE_TOOLCHAIN_FILE)" \
  -DCMAKE_BUILD_TYPE="$(cache CMAKE_BUILD_TYPE)" \
  -DCMAKE_CXX_FLAGS_RELEASE="$(cache CMAKE_CXX_FLAGS_RELEASE)" -DBUILD_TESTING=OFF \
  >"$WORK/again.log" 2>&1 && cmake --build "$WORK/again" --target keyshow >>"$WORK/again.log" 2>&1 &&
  package "$WORK/again" "$WORK/second"; then
  same=()
  for file in "$INSTALLER" "$ZIP"; do
    cmp -s "$file" "$WORK/second/$(basename "$file")" && same+=("$(basename "$file")") ||
      fail "$(basename "$file") differs between two builds from the same sources"
  done
  ((${#same[@]} == 2)) && pass "two builds from the same sources make the same installer and zip"
else
  fail "the second build: $(tail -n5 "$WORK/again.log")"
fi
echo "installer: $(stat -c %s "$INSTALLER") bytes, zip: $(stat -c %s "$ZIP") bytes"

# --- the installer: one user, no administrator ------------------------------------
grep -aq 'level="asInvoker"' "$INSTALLER" && pass "the installer asks for no administrator rights" ||
  fail "the installer's manifest asks for more than the user's rights"
file "$INSTALLER" | grep -q 'PE32+' && pass "the installer is a 64-bit program" ||
  fail "the installer is not a 64-bit program: $(file -b "$INSTALLER")"
"$WINE_RUN" "$PREFIX" cmd /c exit 0 >/dev/null 2>&1 || { fail "wine does not start"; exit 1; }
user_dir() { winepath -u "$(wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r')" 2>/dev/null; }
LOCAL=$(user_dir LOCALAPPDATA)
ROAMING=$(user_dir APPDATA)
INSTALLED=$LOCAL/Programs/keyshow
SHORTCUT="$ROAMING/Microsoft/Windows/Start Menu/Programs/Key Show.lnk"
UNINSTALL_KEY='Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\keyshow'
[[ -n $LOCAL && -n $ROAMING ]] || { fail "no user folders in the wine prefix"; exit 1; }
rm -rf "$INSTALLED" "$SHORTCUT"
wine "$INSTALLER" /S >"$WORK/install.log" 2>&1
status=$?
# A registry change reaches the prefix's files once wine's server writes it.
wineserver -w
if ((status == 0)) && [[ -f $INSTALLED/keyshow.exe && -f $INSTALLED/Uninstall.exe && -f $SHORTCUT ]]; then
  pass "the installer puts the program in the user's programs folder and a Start menu entry"
else
  fail "after the installer (status $status): $(ls "$INSTALLED" 2>&1 | tr '\n' ' '); entry: $(ls "$SHORTCUT" 2>&1)"
fi
grep -aq 'keyshow.exe' "$SHORTCUT" 2>/dev/null && pass "the Start menu entry starts keyshow.exe" ||
  fail "the Start menu entry does not name keyshow.exe"
grep -q "^\[$UNINSTALL_KEY\]" "$PREFIX/user.reg" &&
  pass "the list of installed programs has it, for this user" ||
  fail "no entry for this user in the list of installed programs"
grep -q "^\[$UNINSTALL_KEY\]" "$PREFIX/system.reg" &&
  fail "the installer wrote an entry for every user"

# The installed program runs: simulate's trace as the zip's program writes it.
"$WINE_RUN" "$PREFIX" "$INSTALLED/keyshow.exe" simulate --rounds 3 --trace - >"$WORK/installed.jsonl" 2>"$WORK/installed.err"
status=$?
mkdir "$WORK/zip" && (cd "$WORK/zip" && cmake -E tar xf "$ZIP")
"$WINE_RUN" "$PREFIX" "$WORK"/zip/keyshow-*/keyshow.exe simulate --rounds 3 --trace - >"$WORK/zip.jsonl" 2>/dev/null
if ((status == 0)) && grep -q '"ev":"end","code":0' "$WORK/installed.jsonl" &&
  cmp -s "$WORK/installed.jsonl" "$WORK/zip.jsonl"; then
  pass "the installed program plays; the zip's program plays the same"
else
  fail "the installed program: status $status, $(head -c 300 "$WORK/installed.err")"
fi

# --- the uninstaller takes it all away ------------------------------------------
# It copies itself away to run and returns at once; it is done once the
# folder is gone.
wine "$INSTALLED/Uninstall.exe" /S >"$WORK/uninstall.log" 2>&1
gone() { [[ ! -e $INSTALLED && ! -e $SHORTCUT ]]; }
if wait_until 60 gone; then
  wineserver -w
  grep -q "^\[$UNINSTALL_KEY\]" "$PREFIX/user.reg" &&
    fail "the uninstaller left the entry in the list of installed programs" ||
    pass "the uninstaller removes the program, its folder, its entry and its Start menu entry"
else
  fail "after the uninstaller: $(ls -R "$INSTALLED" 2>&1 | head -5 | tr '\n' ' '); entry: $(ls "$SHORTCUT" 2>&1)"
fi

if ((FAILED)); then
  echo "Windows packages: FAILED"
  exit 1
fi
echo "Windows packages: all checks passed"
