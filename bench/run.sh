#!/usr/bin/env bash
# Builds optimised and runs the benchmarks under Xvfb (or offscreen without it).
# Every benchmark runs and reports, also after one of them failed; the script
# then exits non-zero and names the ones that failed.
# usage: bench/run.sh [bench_startup flags...]
set -uo pipefail
source "$(dirname "$0")/../scripts/common.sh"
set -e
zatra_install_missing linux-perf xdotool trayer
build="$zatra_root/build-bench"
zatra_build "$build" -DCMAKE_BUILD_TYPE=Release -DZATRA_SANITIZE=OFF -DZATRA_BUILD_TESTS=OFF -DZATRA_BUILD_BENCH=ON
set +e
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_RUNTIME_DIR="$home/run"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"

failed=()
# bench <name> <command...>: runs it, keeps its name when it fails.
bench() {
  local name="$1"; shift
  echo "== $name (load $(cut -d' ' -f1-3 /proc/loadavg))"
  "$@" || { echo "== $name FAILED (exit $?)"; failed+=("$name"); }
}

bench host_discovery "$build/bench/bench_host_discovery"
bench helper_call "$build/bench/bench_helper_call"
bench connect_flow "$build/bench/connect_flow/Contents/MacOS/bench_connect_flow"
bench node_test "$build/bench/bench_node_test"
bench backup_page "$build/bench/bench_backup_page"
bench region_list "$build/bench/bench_region_list"
# The whole app on a desktop of its own (the demo's build): memory with the home page shown and hidden.
bench home_memory "$zatra_root/bench/home_memory.sh"
bench idle_wakeups "$zatra_root/bench/idle_wakeups.sh"
bench idle_states "$zatra_root/bench/idle_states.sh"
bench peer_riseup "$zatra_root/bench/peer_riseup.sh"
# The launch reads and writes the keyring, as on a desktop: a private bus with a throw-away keyring.
startup=("$build/bench/bench_startup" "$@")
if command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null; then
  startup=(dbus-run-session -- "$zatra_root/scripts/with-keyring.sh" "${startup[@]}")
fi
if command -v xvfb-run >/dev/null; then
  startup=(xvfb-run -a -s "-screen 0 1024x800x24" "${startup[@]}")
else
  startup=(env QT_QPA_PLATFORM=offscreen "${startup[@]}")
fi
bench startup "${startup[@]}"

if [ ${#failed[@]} -gt 0 ]; then
  echo "Failed: ${failed[*]}" >&2
  exit 1
fi
echo "All benchmarks ran."
