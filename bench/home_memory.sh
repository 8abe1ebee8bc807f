#!/usr/bin/env bash
# The host's memory with the home page shown and with the window hidden in the
# tray, outside ctest: resident set size (VmRSS) and its peak (VmHWM) of the
# zatra process, the demo's signed-in user on the home page, the tunnel off.
# Runs the demo (./run.sh --signed-in) on Xvfb with a tray host; the window
# is hidden from the tray's menu, as a user would. Budgets (DESIGN.md §9):
# 60 MB shown, 40 MB hidden.
# Output: bench/out/home_memory.txt. Usage: bench/home_memory.sh [settle seconds, default 10]
set -euo pipefail
source "$(dirname "$0")/../tools/desktop_session.sh"
out="$zatra_root/bench/out"
settle="${1:-10}"
trap desktop_stop EXIT

desktop_start "$out/home-memory" --signed-in
desktop_wait 3600 desktop_tray_icon || { echo "The app's icon never appeared in the tray" >&2; exit 1; }
desktop_wait 60 desktop_main_window || { echo "The app's window never appeared" >&2; exit 1; }
app=$(desktop_app_pid)

# report <label> <budget MB>: the resident size now and the peak so far, and
# how much of it is the process's own written memory (private dirty: heap,
# stacks, caches); the rest is clean pages of the libraries' files, shared with
# other processes or dropped by the kernel under pressure, which hiding cannot free.
report() {
  local dirty
  dirty=$(awk '/^Private_Dirty:/ {print $2}' /proc/"$app"/smaps_rollup)
  awk -v label="$1" -v budget="$2" -v dirty="$dirty" '
    /^VmRSS:/ {rss = $2} /^VmHWM:/ {hwm = $2}
    END {printf "%-7s RSS %6.1f MB   peak %6.1f MB   own dirty %5.1f MB   budget %d MB: %s\n", label, rss / 1024, hwm / 1024,
         dirty / 1024, budget, (rss / 1024 <= budget ? "within" : "OVER")}' /proc/"$app"/status
}

{
  echo "zatra $(git -C "$zatra_root" rev-parse --short HEAD), $(date -u +%FT%TZ), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
  sleep "$settle" # the launch ends on the home page and settles
  report shown 60
  # Hide is the item above Quit: Up twice from the open menu.
  desktop_choose Up Up Return
  desktop_wait 5 desktop_main_window_hidden || { echo "Hide from the tray left the window up" >&2; exit 1; }
  sleep "$settle"
  report hidden 40
} | tee "$out/home_memory.txt"

desktop_choose Up Return
wait "$desktop_run_pid" || true
echo "Figures: $out/home_memory.txt"
