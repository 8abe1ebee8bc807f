#!/usr/bin/env bash
# The host's memory with the home page shown and with the window hidden in the
# tray, outside ctest, each after the same idle time: resident set size
# (VmRSS), its peak (VmHWM), the proportional share (Pss) and the process's own
# pages (Private_Dirty + Private_Clean of smaps_rollup) of the zatra process,
# the demo's signed-in user on the home page, the tunnel off. Runs the demo
# (./run.sh --signed-in) on Xvfb with a tray host; the window is hidden from
# the tray's menu, as a user would. Budgets (DESIGN.md §9): 60 MB shown, 40 MB
# hidden. Then the hidden app's private pages by mapping. When the benchmarks'
# yardsticks are built (bench/run.sh; ZATRA_BENCH_DIR names another build's
# bench folder), a bare window's figures and those of one that also loads the
# keyring, TLS and ICU libraries stand beside them on the same display.
# Output: bench/out/home_memory.txt. Usage: bench/home_memory.sh [idle seconds, default 60]
set -euo pipefail
# The yardstick's keyring read needs a bus and a keyring: private ones, as the demo's.
if [ -z "${ZATRA_HOME_MEMORY_SESSION:-}" ]; then
  export ZATRA_HOME_MEMORY_SESSION=1
  exec dbus-run-session -- "$(dirname "$0")/../scripts/with-keyring.sh" "$0" "$@"
fi
source "$(dirname "$0")/../tools/desktop_session.sh"
out="$zatra_root/bench/out"
idle="${1:-60}"
bench_dir="${ZATRA_BENCH_DIR:-$zatra_root/build-bench/bench}"
trap desktop_stop EXIT

desktop_start "$out/home-memory" --signed-in
desktop_wait 3600 desktop_tray_icon || { echo "The app's icon never appeared in the tray" >&2; exit 1; }
desktop_wait 60 desktop_main_window || { echo "The app's window never appeared" >&2; exit 1; }
app=$(desktop_app_pid)

# report <label> <pid> [budget MB]: the figures of that process now.
report() {
  awk -v label="$1" -v budget="${3:-0}" '
    FNR == 1 {file++}
    file == 1 && /^VmRSS:/ {rss = $2} file == 1 && /^VmHWM:/ {hwm = $2}
    file == 2 && /^Pss:/ {pss = $2} file == 2 && /^Private_(Dirty|Clean):/ {own += $2}
    END {
      verdict = budget > 0 ? sprintf("   budget %d MB: %s", budget, rss / 1024 <= budget ? "within" : "OVER") : ""
      printf "%-12s RSS %6.1f MB   peak %6.1f MB   PSS %6.1f MB   private %5.1f MB%s\n",
             label, rss / 1024, hwm / 1024, pss / 1024, own / 1024, verdict }' /proc/"$2"/status /proc/"$2"/smaps_rollup
}

{
  echo "zatra $(git -C "$zatra_root" rev-parse --short HEAD), $(date -u +%FT%TZ), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), idle ${idle} s"
  sleep "$idle" # the launch ends on the home page and settles
  report shown "$app" 60
  # Hide is the item above Quit: Up twice from the open menu.
  desktop_choose Up Up Return
  desktop_wait 5 desktop_main_window_hidden || { echo "Hide from the tray left the window up" >&2; exit 1; }
  sleep "$idle"
  report hidden "$app" 40
  # Where the hidden app's own pages are, by mapping, the largest first: dirty
  # pages are the process's for good, clean ones (code only this process
  # maps) the kernel can take back and read again.
  echo "hidden, private pages by mapping (MB):"
  awk '/^[0-9a-f]+-[0-9a-f]+ / {name = NF >= 6 ? $6 : "[anonymous]"; sub(/.*\//, "", name)}
       /^Private_Dirty:/ {dirty[name] += $2} /^Private_Clean:/ {clean[name] += $2}
       END {for (n in dirty) if (dirty[n] + clean[n] >= 256)
              printf "  %6.1f   dirty %5.1f   clean %5.1f   %s\n", (dirty[n] + clean[n]) / 1024, dirty[n] / 1024, clean[n] / 1024, n}' \
    /proc/"$app"/smaps | sort -rn | head -15
  # The yardsticks on the same display: a bare window, and one that also loads the keyring, TLS and ICU libraries.
  for yardstick in bare libs; do
    [ -x "$bench_dir/bench_${yardstick}_window" ] || continue
    "$bench_dir/bench_${yardstick}_window" --stay >/dev/null 2>&1 &
    pid=$!
    desktop_pids+=("$pid")
    sleep 5
    report "$yardstick window" "$pid"
    kill "$pid"
  done
  echo "load at the end $(cut -d' ' -f1-3 /proc/loadavg)"
} | tee "$out/home_memory.txt"

desktop_choose Up Return
wait "$desktop_run_pid" || true
echo "Figures: $out/home_memory.txt"
