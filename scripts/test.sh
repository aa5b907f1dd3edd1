#!/bin/sh
# From a fresh clone: installs what the machine lacks (scripts/setup.sh), then builds
# everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test:
# the README's test command.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh test
cmake --preset dev && cmake --build --preset dev -j "$(nproc)" && ctest --preset dev
