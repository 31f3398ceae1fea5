#!/usr/bin/env bash
# `cmake --install` of a build as a user or a packager runs it: the prefix
# given only at install time, once on its own and once staged under DESTDIR.
# Everything is put in place (the program, icons, entries, manual page,
# documents), the desktop and session entries and the manual page name the
# program where it was installed (never the configured prefix, never the
# staging folder), and the installed program runs.
#
#   tests/e2e/install_e2e.sh path/to/build-dir
set -uo pipefail
BUILD=${1:?usage: install_e2e.sh path/to/build-dir}
source "$(dirname "$0")/e2e_common.sh"
make_work_dir keyshow-install

# The files of an install under ROOT with the prefix PREFIX; the entries
# must name PREFIX's program.
check_install() {
  local what=$1 root=$2 prefix=$3 file missing=() program=$3/games/keyshow
  for file in games/keyshow share/man/man6/keyshow.6.gz share/applications/keyshow.desktop \
              share/xsessions/keyshow.desktop share/metainfo/org.keyshow.keyshow.metainfo.xml \
              share/doc/keyshow/README.md share/doc/keyshow/copyright share/doc/keyshow/changelog.gz \
              share/doc/keyshow/gallery/scene-1.png share/icons/hicolor/16x16/apps/keyshow.png \
              share/icons/hicolor/256x256/apps/keyshow.png; do
    [[ -s $root$prefix/$file ]] || missing+=("$file")
  done
  ((${#missing[@]} == 0)) && pass "$what: everything is installed" || fail "$what: missing ${missing[*]}"
  local app session try
  app=$(sed -n 's/^Exec=//p' "$root$prefix/share/applications/keyshow.desktop")
  read -r session _ <<<"$(sed -n 's/^Exec=//p' "$root$prefix/share/xsessions/keyshow.desktop")"
  try=$(sed -n 's/^TryExec=//p' "$root$prefix/share/xsessions/keyshow.desktop")
  [[ $app == "$program" && $session == "$program" && $try == "$program" ]] &&
    pass "$what: the desktop and session entries start $program" ||
    fail "$what: Exec '$app', the session's Exec '$session', TryExec '$try'; wanted $program"
  local named
  named=$(zcat "$root$prefix/share/man/man6/keyshow.6.gz" | sed -n '/^\.SH FILES/,/^\.SH SEE/s/^\.I //p' | head -n1)
  [[ $named == "$program" ]] && pass "$what: the manual page names $program" ||
    fail "$what: the manual page names '$named'"
  local version
  version=$("$root$program" --version 2>&1)
  [[ $version == "keyshow "[0-9]* ]] && pass "$what: the installed program runs: $version" ||
    fail "$what: the installed program's --version said: $version"
}

# --- the prefix given at install time ------------------------------------------
prefix=$WORK/prefix
if cmake --install "$BUILD" --prefix "$prefix" >"$WORK/install.txt" 2>&1; then
  check_install "--prefix at install time" "" "$prefix"
  grep -q "Display managers look for sessions in /usr/share/xsessions" "$WORK/install.txt" &&
    pass "an install outside /usr says where display managers look for sessions" ||
    fail "the install said nothing of where sessions are looked for: $(cat "$WORK/install.txt")"
else
  fail "cmake --install --prefix: $(tail -n5 "$WORK/install.txt")"
fi

# --- staged under DESTDIR, as a packager does ------------------------------------
staged=$WORK/stage
if DESTDIR=$staged cmake --install "$BUILD" --prefix /opt/keyshow-test >"$WORK/staged.txt" 2>&1; then
  check_install "DESTDIR and --prefix" "$staged" /opt/keyshow-test
  ! grep -rqs "$staged" "$staged/opt/keyshow-test/share" &&
    pass "DESTDIR is named in no installed file" || fail "an installed file names the staging folder"
  [[ ! -e /opt/keyshow-test ]] && pass "nothing went outside DESTDIR" || fail "/opt/keyshow-test was made"
else
  fail "DESTDIR=... cmake --install --prefix: $(tail -n5 "$WORK/staged.txt")"
fi
exit $FAILED
