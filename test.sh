#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UBSan, and runs every test.
set -euo pipefail
source "$(dirname "$0")/scripts/common.sh"
cd "$zatra_root"

zatra_install_packages
# Every C++ file as .clang-format says, before anything is built.
"$zatra_root/scripts/check-format.sh"
build="$zatra_root/build-test"
zatra_build "$build" -DCMAKE_BUILD_TYPE=Debug -DZATRA_SANITIZE=ON

export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
# Each test brings up its own session bus and unlocked keyring.
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
