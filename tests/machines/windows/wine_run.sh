#!/usr/bin/env bash
# Runs a Windows program under wine in a prefix of the build's own, made on
# first use (wineboot, about 5 s, once; the runs after it share the prefix).
# CTest runs the Windows build's test programs through it.
#   wine_run.sh [--again] PREFIX PROGRAM.exe [ARGS...]
# --again: a program that could not reach the prefix's server is started
# once more (for a program run to its end, such as a test; without it the
# program replaces this script, so that its process is the one started).
set -euo pipefail
again=false
[[ ${1:-} == --again ]] && { again=true; shift; }
prefix=$(realpath -m "${1:?usage: wine_run.sh [--again] PREFIX PROGRAM [ARGS...]}")  # wine takes it whole
shift
export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
# No .NET or browser engine to install, no menu entries made on the host
# (unless the caller says otherwise).
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml=;winemenubuilder.exe=d"}
if [[ ! -e $prefix/.keyshow-ready ]]; then
  mkdir -p "$(dirname "$prefix")"
  # Several tests may start at once: one makes the prefix, the rest wait.
  (
    flock 9
    if [[ ! -e $prefix/.keyshow-ready ]]; then
      wineboot -i >/dev/null 2>&1
      wineserver -w
      touch "$prefix/.keyshow-ready"
    fi
  ) 9>"$prefix.lock"
fi
# The wine server of the prefix stays up 30 s after its last program, so
# that a test starting as the one before it ends does not meet a server on
# its way out ("recvmsg: Connection reset by peer").
wineserver -p30 >/dev/null 2>&1 || true
$again || exec wine "$@"
# A program that could not reach the server (one on its way out all the
# same: "wine client error:0: recvmsg: Connection reset by peer", twice in
# a dozen loaded runs) never ran: it is started once more.
err=$(mktemp)
trap 'rm -f "$err"' EXIT
for attempt in 1 2; do
  status=0
  wine "$@" 2>"$err" || status=$?
  cat "$err" >&2
  grep -q '^wine client error:.*Connection reset by peer' "$err" && ((attempt == 1)) || exit $status
  wineserver -p30 >/dev/null 2>&1 || true
done
