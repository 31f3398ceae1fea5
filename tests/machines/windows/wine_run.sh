#!/usr/bin/env bash
# Runs a Windows program under wine in a prefix of the build's own, made on
# first use (wineboot, about 5 s, once; the runs after it share the prefix).
# CTest runs the Windows build's test programs through it.
#   wine_run.sh PREFIX PROGRAM.exe [ARGS...]
set -euo pipefail
prefix=$(realpath -m "${1:?usage: wine_run.sh PREFIX PROGRAM [ARGS...]}")  # wine takes it whole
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
exec wine "$@"
