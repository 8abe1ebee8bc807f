#!/usr/bin/env bash
# Idle cost of the whole app, outside ctest: wake-ups per second (context
# switches from /proc) over 30 s with the window shown, hidden in the tray,
# and unmapped by the desktop, the tunnel off. Runs the demo on Xvfb with a
# tray host; the window is hidden and shown from the tray's menu and icon, as
# a user would.
# Output: bench/out/idle_wakeups.txt. Usage: bench/idle_wakeups.sh [seconds]
set -euo pipefail
source "$(dirname "$0")/../tools/desktop_session.sh"
out="$zatra_root/bench/out"
seconds="${1:-30}"
trap desktop_stop EXIT

desktop_start "$out/idle"
desktop_wait 3600 desktop_tray_icon || { echo "The app's icon never appeared in the tray" >&2; exit 1; }
app=$(desktop_app_pid)
sleep 10 # start-up settles

# measure <label>: per second over the window, the main thread and all threads.
measure() {
  local main0 all0 main1 all1
  main0=$(desktop_ctxt "$app" status)
  all0=$(desktop_ctxt "$app" "task/*/status")
  sleep "$seconds"
  main1=$(desktop_ctxt "$app" status)
  all1=$(desktop_ctxt "$app" "task/*/status")
  awk -v label="$1" -v m="$((main1 - main0))" -v a="$((all1 - all0))" -v s="$seconds" \
    'BEGIN {printf "%-9s main thread %7.2f/s   all threads %7.2f/s   (%d s)\n", label, m / s, a / s, s}'
}

{
  echo "zatra $(git -C "$zatra_root" rev-parse --short HEAD), $(date -u +%FT%TZ), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
  measure shown
  # Hide is the item above Quit: Up twice from the open menu.
  desktop_choose Up Up Return
  desktop_wait 5 desktop_main_window_hidden || { echo "Hide from the tray left the window up" >&2; exit 1; }
  sleep 3
  measure hidden
  # Back from the tray; then the desktop unmaps the window behind the app's
  # back (another workspace, a window manager's minimise).
  desktop_click_icon 1
  desktop_wait 10 desktop_main_window || { echo "The icon did not bring the window back" >&2; exit 1; }
  window=$(desktop_main_window | cut -d' ' -f1)
  xdotool windowunmap "$window"
  sleep 3
  measure unmapped
  xdotool windowmap "$window"
} | tee "$out/idle_wakeups.txt"

desktop_choose Up Return
wait "$desktop_run_pid" || true
echo "Figures: $out/idle_wakeups.txt"
