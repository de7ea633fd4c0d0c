#!/usr/bin/env bash
# Runs one libFuzzer program for its whole time and says whether it did:
#   scripts/fuzz-run.sh <program> <seconds> [libFuzzer options and corpus directories...]
# A run passes only when the program fuzzed until its time was up and exited 0. A crash, a
# failed check, a leak or a program that stopped early is a failure (exit 1), said with the
# seconds it ran, so a target that aborts after two minutes of a ten-minute run is never taken
# for a finished one.
set -uo pipefail
program="${1:?usage: scripts/fuzz-run.sh <program> <seconds> [options...]}"
seconds="${2:?usage: scripts/fuzz-run.sh <program> <seconds> [options...]}"
shift 2
case "$seconds" in ''|*[!0-9]*|0) echo "fuzz-run: seconds must be a whole number above 0: $seconds" >&2; exit 2;; esac
name=$(basename "$program")
start=$(date +%s)
"$program" -max_total_time="$seconds" "$@"
status=$?
ran=$(( $(date +%s) - start ))
if [ "$status" -ne 0 ]; then
  echo "FAILED: $name stopped after ${ran} s of ${seconds} s with status $status (its input is saved as crash-*, leak-* or timeout-* in $(pwd))" >&2
  exit 1
fi
# libFuzzer counts the time from its start; a second less than asked is its own rounding.
if [ "$ran" -lt $(( seconds - 1 )) ]; then
  echo "FAILED: $name ended after ${ran} s of ${seconds} s without reaching its time" >&2
  exit 1
fi
echo "PASSED: $name fuzzed for ${ran} s of ${seconds} s"
