#!/bin/sh
# Installs the Debian packages of scripts/packages.txt that this machine lacks: with
# apt-get as root, through sudo where it needs no password, and where neither can be done
# it names the packages and the command that installs them, and exits 1. On another system it names
# them and goes on.
#   scripts/setup.sh [build|test|ci]    (default test; each takes in the ones before it)
set -eu
level=${1:-test}
case $level in
  build) levels="build" ;;
  test) levels="build test" ;;
  ci) levels="build test ci" ;;
  *) echo "usage: scripts/setup.sh [build|test|ci]" >&2; exit 2 ;;
esac
list="$(dirname "$0")/packages.txt"

wanted=""
while read -r package need; do
  case $package in '' | '#'*) continue ;; esac
  for one in $levels; do
    [ "$need" = "$one" ] && wanted="$wanted $package"
  done
done <"$list"

# What dpkg does not have installed.
missing=""
for package in $wanted; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
    missing="$missing $package"
  fi
done
[ -z "$missing" ] && exit 0

# shellcheck disable=SC2086 # $missing is a list of words
set -- $missing
install="apt-get install -y --no-install-recommends $*"
# Elsewhere dpkg cannot tell what is there: the build goes on, and CMake names what it
# does not find.
if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
  echo "Not a Debian system: the README names the packages to install by your system's" \
    "names (Debian's:$missing). Going on with what is installed." >&2
  exit 0
fi
# As root the install runs as it is; otherwise through sudo, but only where sudo lets this
# user in without a prompt (sudo -n): a password to ask for, a user not in the sudoers file
# and a user with no password all fail here, and the script names what to run instead.
as_root=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "These packages are missing and there is no sudo to install them:$missing" >&2
    echo "As root, run:" >&2
    echo "  apt-get update && $install" >&2
    exit 1
  fi
  if ! refused=$(sudo -n true 2>&1); then
    echo "These packages are missing:$missing" >&2
    echo "sudo would ask for a password, or this user may not use it" \
      "(${refused:-sudo -n true failed}); this script asks for none." >&2
    echo "As root, run:" >&2
    echo "  apt-get update && $install" >&2
    echo "or, if you may use sudo with your password:" >&2
    echo "  sudo apt-get update && sudo $install" >&2
    exit 1
  fi
  as_root="sudo -n"
fi
echo "Installing${as_root:+ through sudo}:$missing"
$as_root apt-get update -qq
$as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@"
