#!/usr/bin/env bash
# Idle cost of the whole app, outside ctest: wake-ups per second (context
# switches) over 30 s with the window shown, hidden in the tray, and unmapped
# by the desktop, the tunnel off. perf counts them over the window for every
# thread of the process; without perf, the threads alive at both ends are
# summed from /proc, and the threads that began or ended inside the window
# are named beside the figure (their switches are not in it). Runs the demo on
# Xvfb with a tray host; the window is hidden and shown from the tray's menu
# and icon, as a user would. The demo's signed-in user on home, in a keyring of
# its own (a fresh desktop keyring would sit behind its password prompt).
# Output: bench/out/idle_wakeups.txt. Usage: bench/idle_wakeups.sh [seconds]
set -euo pipefail
source "$(dirname "$0")/../tools/desktop_session.sh"
out="$zatra_root/bench/out"
seconds="${1:-30}"
trap desktop_stop EXIT

desktop_start "$out/idle" --signed-in
desktop_wait 3600 desktop_tray_icon || { echo "The app's icon never appeared in the tray" >&2; exit 1; }
app=$(desktop_app_pid)
sleep 10 # start-up settles

# measure <label>: per second over the window, the main thread and all threads.
measure() {
  local main0 main1 all="" how=perf before after churn
  main0=$(desktop_ctxt "$app" status)
  before=$(thread_switches "$app")
  if command -v perf >/dev/null; then
    all=$(perf stat -x, -e context-switches -p "$app" -- sleep "$seconds" 2>&1 >/dev/null |
      awk -F, '$3 == "context-switches" {print ($1 ~ /^[0-9]+$/ ? $1 : 0)}')
  else
    sleep "$seconds"
  fi
  main1=$(desktop_ctxt "$app" status)
  after=$(thread_switches "$app")
  # Threads alive at one end only: their switches cannot be taken apart from /proc.
  churn=$(join -v1 -v2 <(echo "$before") <(echo "$after") | awk '{printf "%s%s", sep, $1; sep = ","} END {print ""}')
  if [ -z "$all" ]; then
    how=/proc
    all=$(join <(echo "$before") <(echo "$after") | awk '{d = $3 - $2; s += (d > 0 ? d : 0)} END {print s + 0}')
  fi
  awk -v label="$1" -v m="$((main1 - main0))" -v a="$all" -v s="$seconds" -v churn="$churn" -v how="$how" \
    'BEGIN {printf "%-9s main thread %7.2f/s   all threads %7.2f/s (%s)   (%d s)%s\n", label, m / s, a / s, how, s,
            churn == "" ? "" : "   threads begun or ended: " churn}'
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
