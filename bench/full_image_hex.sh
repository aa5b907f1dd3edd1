#!/bin/sh
# Writes to standard output a full 4096-byte image as Intel HEX, 16 bytes a record, with no
# 0xFF byte, so that every location of an AT89C4051 gets its programming pulse: the
# image the benchmarks program.
set -eu
awk 'BEGIN {
  x = 12345
  for (address = 0; address < 4096; address += 16) {
    line = sprintf("10%04X00", address); sum = 16 + int(address / 256) + address % 256
    for (i = 0; i < 16; i++) {
      x = (x * 1103515245 + 12345) % 2147483648; b = int(x / 65536) % 255
      line = line sprintf("%02X", b); sum += b
    }
    printf ":%s%02X\n", line, (256 - sum % 256) % 256
  }
  print ":00000001FF"
}'
