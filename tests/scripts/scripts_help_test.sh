#!/usr/bin/env bash
# Every script in scripts/, and .ci/run, answers --help and -h at once: its usage on
# standard output, status 0, and nothing started (no build, no package
# manager, no server). An unknown option gives the usage on standard error
# and status 2. The commands the scripts start are stand-ins here that note
# that they were run.
#
#   tests/scripts/scripts_help_test.sh path/to/source-tree
set -uo pipefail
SOURCE=$(cd "${1:?usage: scripts_help_test.sh path/to/source-tree}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failed=1; }

# script  | its first usage line           | answers an unknown option itself
table=(
  "check-includes usage: scripts/check-includes       yes"
  "gallery       usage: scripts/gallery               yes"
  "install-deps  usage: scripts/install-deps           yes"
  "lint          usage: scripts/lint                  yes"
  "package-test  usage: scripts/package-test          yes"
  "performance   usage: scripts/performance           yes"
  "show          usage: scripts/show                  no"
  "soak          usage: scripts/soak                  yes"
  "test          usage: scripts/test                  yes"
  "web           usage: scripts/web                   yes"
  ".ci/run       usage: .ci/run                       yes"
)
# (scripts/show passes every other option to keyshow, which answers it.)

mkdir "$work/bin"
for command in cmake ctest cpack apt-get apt sudo dpkg-query dpkg-buildflags node npm emcc Xvfb Xorg \
               xdotool openbox lintian clang-format clang-tidy run-clang-tidy convert identify \
               pulseaudio pactl make ninja g++ c++; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/started"\nexit 1\n' "$command" "$work" >"$work/bin/$command"
  chmod +x "$work/bin/$command"
done
export PATH=$work/bin:/usr/bin:/bin

for script in "$SOURCE"/scripts/* "$SOURCE"/.ci/run; do
  path=${script#"$SOURCE"/}
  name=${path#scripts/}
  row=$(printf '%s\n' "${table[@]}" | awk -v n="$name" '$1 == n')
  [[ -n $row ]] || { fail "$path is not in this test's table"; continue; }
  read -r _ first_line_a first_line_b unknown <<<"$row"
  first="$first_line_a $first_line_b"
  for option in --help -h; do
    rm -f "$work/started"
    (cd "$work" && "$script" "$option" </dev/null >"$work/out" 2>"$work/err")
    status=$?
    if [[ $status == 0 && $(head -n1 "$work/out") == "$first"* && ! -s $work/started ]]; then
      pass "$path $option: its usage, status 0, nothing started"
    else
      fail "$path $option: status $status, said '$(head -n1 "$work/out")' $(cat "$work/err")," \
        "started: $(cat "$work/started" 2>/dev/null)"
    fi
  done
  [[ $unknown == yes ]] || continue
  rm -f "$work/started"
  (cd "$work" && "$script" --no-such-option </dev/null >"$work/out" 2>"$work/err")
  status=$?
  if [[ $status == 2 && $(head -n1 "$work/err") == "$first"* && ! -s $work/out && ! -s $work/started ]]; then
    pass "$path --no-such-option: its usage on standard error, status 2, nothing started"
  else
    fail "$path --no-such-option: status $status, said '$(head -n1 "$work/err")'," \
      "started: $(cat "$work/started" 2>/dev/null)"
  fi
done
exit $failed
