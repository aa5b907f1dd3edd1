# shellcheck shell=sh
# The setup every benchmark of velnor's commands shares, sourced with `.` after `set -eu`:
# the build folder from the script's first argument (default build/release) made
# absolute, velnor and quillet in it, and a scratch folder, removed at exit, as the
# working folder, holding full.hex: a full AT89C4051 image with no 0xFF byte, so every
# location gets its pulse.
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
velnor="$build/velnor/velnor"
# shellcheck disable=SC2034 # for the scripts that source this
quillet="$build/quillet/quillet"

# Each program given must have been built.
built() {
  for program in "$@"; do
    [ -x "$program" ] || { echo "no $program: build it first (cmake --preset release)" >&2; exit 1; }
  done
}

# The command line of each chip command of the benchmarks, on full.hex (read writes
# out.hex).
args() {
  case $1 in
    program) echo "program full.hex" ;;
    verify) echo "verify full.hex" ;;
    read) echo "read out.hex" ;;
    blank) echo "blank" ;;
  esac
}

# A tray of $2 erased 4051s in folder $1, each simulated chip erased by velnor.
erased_tray() {
  mkdir -p "$1"
  i=1
  while [ "$i" -le "$2" ]; do
    VELNOR_BOARD="sim:chip=4051,clock=virtual,state=$1/$(printf %03d "$i")" \
      "$velnor" erase --yes --port 1 >/dev/null 2>&1
    i=$((i + 1))
  done
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
sh "$root/bench/full_image_hex.sh" >full.hex
