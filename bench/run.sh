#!/usr/bin/env bash
# Builds optimised and runs the benchmarks under Xvfb (or offscreen without it).
set -euo pipefail
source "$(dirname "$0")/../scripts/common.sh"
build="$zatra_root/build-bench"
zatra_build "$build" -DCMAKE_BUILD_TYPE=Release -DZATRA_SANITIZE=OFF -DZATRA_BUILD_TESTS=OFF -DZATRA_BUILD_BENCH=ON
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_RUNTIME_DIR="$home/run"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
"$build/bench/bench_host_discovery"
"$build/bench/bench_helper_call"
"$build/bench/connect_flow/Contents/MacOS/bench_connect_flow"
"$build/bench/bench_node_test"
# The whole app on a desktop of its own (the demo's build): memory with the home page shown and hidden.
"$zatra_root/bench/home_memory.sh"
# The launch reads and writes the keyring, as on a desktop: a private bus with a throw-away keyring.
startup=("$build/bench/bench_startup" "$@")
if command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null; then
  startup=(dbus-run-session -- "$zatra_root/scripts/with-keyring.sh" "${startup[@]}")
fi
if command -v xvfb-run >/dev/null; then
  exec xvfb-run -a -s "-screen 0 1024x800x24" "${startup[@]}"
fi
QT_QPA_PLATFORM=offscreen exec "${startup[@]}"
