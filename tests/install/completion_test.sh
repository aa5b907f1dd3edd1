#!/usr/bin/env bash
# The shell completions of velnor COMMAND as the build wrote them: bash's sourced into a
# real bash and asked as bash asks on Tab, a table of typed words and what they complete
# to; zsh's read by zsh where it is installed.
# Usage: completion_test.sh COMPLETIONS_DIR
set -euo pipefail
completions=$1

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/velnor-completion-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/blink.hex" "$scratch/blank.bin"

# What bash completes the words to, the last being the one at the cursor.
complete_words() {
  (cd "$scratch" && bash --norc --noprofile -c \
    'source "$0"; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _velnor; echo "${COMPREPLY[*]}"' \
    "$completions/velnor" "$@")
}

check() {
  local expected=$1
  shift
  local got
  got=$(complete_words "$@")
  [ "$got" = "$expected" ] || fail "velnor ${*:2}<Tab>: '$got', not '$expected'"
}

check "program" velnor pro
check "check checksum" velnor ch
check "--serial --serial-bytes --serial-format --serial-list --serial-command --serial-at --serial-on-fail --serial-timeout" \
  velnor program --ser
check "--stop-on-fail" velnor program blink.hex --sto
check "auto 1051 2051 4051" velnor program blink.hex --device ""
check "hex srec bin" velnor verify blink.hex --format ""
check "fast standard" velnor id --timing ""
check "le be bcd ascii" velnor program blink.hex --serial-format ""
check "reuse discard" velnor program blink.hex --repeat --serial-on-fail ""
check "1 2 both" velnor lock ""
check "blink.hex blank.bin" velnor program bl
check "blink.hex" velnor program blink.hex --log bli
check "" velnor program blink.hex --count ""
# An option of another command is not offered: erase takes no --format.
check "" velnor erase --form
check "program" velnor help prog
check "new show" velnor job ""

ports=$(complete_words velnor id --port "")
[[ $ports == "1 2"* ]] || fail "velnor id --port <Tab>: '$ports'"

if command -v zsh >/dev/null; then
  zsh -n "$completions/_velnor" || fail "zsh does not read _velnor"
  head -n1 "$completions/_velnor" | grep -qx '#compdef velnor' || fail "_velnor has no #compdef line"
fi
echo "completions: ok"
