#!/usr/bin/env bash
# What the app costs while the user only looks, screen by screen: CPU time (in
# % of one core) and wake-ups per second (context switches of the main thread
# and of all threads alive at both ends) over a window of seconds, once the
# screen has settled. States: a new visitor's privacy consent over the launch
# screen; then the demo's signed-in user on home, on the FAQ page (an app link,
# as a user's browser would send it) and hidden to the tray. Runs the demo on
# Xvfb with a tray host, on a private bus with a throw-away keyring and a fresh
# home, so no keyring prompt and no earlier run's consent is in the way.
# Output: bench/out/idle_states.txt. Usage: bench/idle_states.sh [seconds]
set -euo pipefail
if [ -z "${ZATRA_IDLE_STATES_SESSION:-}" ]; then
  export ZATRA_IDLE_STATES_SESSION=1
  exec dbus-run-session -- "$(dirname "$0")/../scripts/with-keyring.sh" "$0" "$@"
fi
source "$(dirname "$0")/../tools/desktop_session.sh"
out="$zatra_root/bench/out"
seconds="${1:-20}"
settle=8
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME

# cpu_ticks <pid>: user and system time of every thread so far, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' /proc/"$1"/stat; }

# measure <label>: CPU and wake-ups per second over the window.
measure() {
  local cpu0 cpu1 main0 main1 before after all
  cpu0=$(cpu_ticks "$app")
  main0=$(desktop_ctxt "$app" status)
  before=$(thread_switches "$app")
  sleep "$seconds"
  cpu1=$(cpu_ticks "$app")
  main1=$(desktop_ctxt "$app" status)
  after=$(thread_switches "$app")
  all=$(join <(echo "$before") <(echo "$after") | awk '{d = $3 - $2; s += (d > 0 ? d : 0)} END {print s + 0}')
  awk -v label="$1" -v c="$((cpu1 - cpu0))" -v hz="$(getconf CLK_TCK)" -v m="$((main1 - main0))" -v a="$all" \
    -v s="$seconds" -v load="$(cut -d' ' -f1 /proc/loadavg)" \
    'BEGIN {printf "%-8s CPU %6.2f %% of a core   wake-ups: main thread %8.2f/s, all threads %8.2f/s   (%d s, load %s)\n",
            label, 100 * c / hz / s, m / s, a / s, s, load}'
}

# settled: the window mapped, the app's pid known, a while to settle.
settled() {
  desktop_wait 3600 desktop_main_window || { echo "The window never appeared; see $out/idle_states/" >&2; exit 1; }
  app=$(desktop_app_pid)
  sleep "$settle"
}

{
  # The desktop lives in this block's shell: it stops with it.
  trap desktop_stop EXIT
  echo "zatra $(git -C "$zatra_root" rev-parse --short HEAD), $(date -u +%FT%TZ), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
  # A fresh home: the new visitor's consent stands over the launch screen.
  desktop_start "$out/idle_states"
  settled
  measure consent
  kill "$app"
  wait "$desktop_run_pid" || true

  desktop_run "$out/idle_states/signed_in.log" --signed-in
  settled
  measure home
  desktop_launch_again "https://www.zatra.example/open/faq?title=Help" >/dev/null 2>&1 || true
  sleep "$settle"
  measure faq
  # Hide is the item above Quit: Up twice from the open menu.
  desktop_choose Up Up Return
  desktop_wait 5 desktop_main_window_hidden || { echo "Hide from the tray left the window up" >&2; exit 1; }
  sleep "$settle"
  measure hidden
  desktop_choose Up Return
  wait "$desktop_run_pid" || true
} | tee "$out/idle_states.txt"
echo "Figures: $out/idle_states.txt"
