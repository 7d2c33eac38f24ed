#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the fuzzer with the arguments given, for HARNOX_FUZZ_SECONDS (30 unless set), leaving out
# AddressSanitizer's line for each block that cannot be had: those refusals are on purpose, and
# the fuzzer counts them itself. Exits with the fuzzer's status.
set -uo pipefail
"$@" -max_total_time="${HARNOX_FUZZ_SECONDS:-30}" 2>&1 |
    grep --line-buffered -v '^==[0-9]*==WARNING: AddressSanitizer failed to allocate'
exit "${PIPESTATUS[0]}"
