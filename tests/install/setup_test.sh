#!/usr/bin/env bash
# scripts/setup.sh on a machine of fakes: id, dpkg-query, apt-get and sudo on a PATH of
# their own, each call logged. The user is root, a user sudo lets in without a password,
# one it would ask for a password, one not in the sudoers file, or one with no sudo at all:
# the script installs where it may without a prompt, and otherwise names the packages and
# the command, exits 1 and never asks.
# Usage: setup_test.sh SOURCE_DIR
# shellcheck disable=SC2016 # each fake's body expands where it runs, not here
set -euo pipefail
source_dir=$1

scratch=$(mktemp -d "${TMPDIR:-/tmp}/velnor-setup-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A copy of the script beside a package list of its own, so the test does not follow the
# project's list.
mkdir "$scratch/scripts"
cp "$source_dir/scripts/setup.sh" "$scratch/scripts/"
cat >"$scratch/scripts/packages.txt" <<'EOF'
# package need
cmake     build
tmux      test
shellcheck ci
EOF

# Only these commands are on the PATH: a real sudo of the machine never answers.
bin=$scratch/bin
mkdir "$bin"
for tool in dirname grep env cat true; do
  ln -s "$(type -P "$tool")" "$bin/$tool"
done
fake() {
  printf '#!/bin/sh\n%s\n' "$2" >"$bin/$1"
  chmod +x "$bin/$1"
}
fake id '[ "$1" = -u ] && echo "$FAKE_UID"'
# Installed: the packages of FAKE_INSTALLED.
fake dpkg-query 'for p in $FAKE_INSTALLED; do [ "$p" = "$3" ] && { printf "install ok installed"; exit 0; }; done; exit 1'
fake apt-get 'echo "apt-get $*" >>"$FAKE_LOG"'
# sudo as its policy answers: FAKE_SUDO=nopasswd runs the command; password and
# notsudoers refuse -n as the real one does; without -n it would prompt, which is logged.
fake sudo '
echo "sudo $*" >>"$FAKE_LOG"
if [ "$1" != -n ]; then echo "prompted" >>"$FAKE_LOG"; exit 1; fi
shift
case $FAKE_SUDO in
  nopasswd) exec "$@" ;;
  password) echo "sudo: a password is required" >&2; exit 1 ;;
  notsudoers) echo "sudo: nosudo is not in the sudoers file." >&2; exit 1 ;;
esac'
nosudo_bin=$scratch/nosudo-bin
cp -a "$bin" "$nosudo_bin"
rm "$nosudo_bin/sudo"

# One run: the status, its standard output and error, and the log of calls.
run() {
  local path=$1 uid=$2 sudo=$3 installed=$4 level=$5
  : >"$scratch/log"
  status=0
  env -i PATH="$path" FAKE_UID="$uid" FAKE_SUDO="$sudo" FAKE_INSTALLED="$installed" \
    FAKE_LOG="$scratch/log" /bin/sh "$scratch/scripts/setup.sh" "$level" \
    >"$scratch/out" 2>"$scratch/err" || status=$?
  log=$(cat "$scratch/log")
  out=$(cat "$scratch/out" "$scratch/err")
}

missing_install='apt-get install -y --no-install-recommends cmake tmux'
expect_refused() {
  local what=$1
  [ "$status" -eq 1 ] || fail "$what: exit $status, not 1: $out"
  [[ $out == *"missing"*" cmake tmux"* ]] || fail "$what: no package list: $out"
  [[ $out == *"As root, run:"*"apt-get update && $missing_install"* ]] ||
    fail "$what: no root command: $out"
  [[ $log != *"apt-get "* ]] || fail "$what: apt-get ran: $log"
  [[ $log != *prompted* ]] || fail "$what: sudo asked for a password: $log"
}

# name      PATH          uid   sudo        installed    level  what happens
cases=(
  "root       $bin          0     -           -            test   install"
  "nopasswd   $bin          1000  nopasswd    -            test   sudo"
  "password   $bin          1000  password    -            test   refused"
  "notsudoers $bin          1000  notsudoers  -            test   refused"
  "nosudo     $nosudo_bin   1000  -           -            test   refused"
  "complete   $bin          1000  password    cmake,tmux   test   nothing"
  "buildonly  $bin          1000  password    cmake        build  nothing"
)
for row in "${cases[@]}"; do
  read -r name path uid sudo installed level expected <<<"$row"
  run "$path" "$uid" "$sudo" "${installed//,/ }" "$level"
  case $expected in
    install)
      [ "$status" -eq 0 ] || fail "$name: exit $status: $out"
      [ "$log" = "apt-get update -qq
apt-get install -y -qq --no-install-recommends cmake tmux" ] || fail "$name: calls: $log"
      ;;
    sudo)
      [ "$status" -eq 0 ] || fail "$name: exit $status: $out"
      [[ $out == *"Installing through sudo: cmake tmux"* ]] || fail "$name: $out"
      # Every sudo without a prompt, the first only asking whether it may.
      [ "$(head -n1 <<<"$log")" = "sudo -n true" ] || fail "$name: first call: $log"
      [[ $log == *"apt-get install -y -qq --no-install-recommends cmake tmux"* ]] ||
        fail "$name: no install: $log"
      [[ $log != *prompted* ]] || fail "$name: sudo asked for a password: $log"
      ;;
    refused)
      expect_refused "$name"
      if [ "$sudo" != - ]; then
        [ "$log" = "sudo -n true" ] || fail "$name: calls: $log"
        [[ $out == *"(sudo: "*")"* ]] || fail "$name: sudo's reason not given: $out"
        [[ $out == *"sudo apt-get update && sudo $missing_install"* ]] ||
          fail "$name: no sudo command: $out"
      fi
      ;;
    nothing)
      [ "$status" -eq 0 ] || fail "$name: exit $status: $out"
      [ -z "$log" ] || fail "$name: calls with nothing missing: $log"
      ;;
  esac
done
echo "setup.sh: ${#cases[@]} machines, each installed or named as it may"
