#!/usr/bin/env bash
# What the app costs while the user only looks, screen by screen: CPU time (in
# % of one core) and wake-ups per second (context switches of the main thread
# and of all threads alive at both ends) over a window of seconds, once the
# screen has settled, with a screenshot of each state at the window's start
# and end. States: a new visitor's privacy consent over the launch screen;
# the network-problem prompt over it (the service gone); the demo's signed-in
# user on home with its notice up, on home, under the check-in's loading
# dialog (the service stopped with SIGSTOP, so each request waits), on the FAQ
# page (an app link, as a user's browser would send it), on the nodes page
# while its list loads and once loaded (its notice line scrolls), and hidden
# to the tray. Runs the demo on Xvfb with a tray host, on a private bus with
# a throw-away keyring and a fresh home, so no keyring prompt and no earlier
# run's consent is in the way.
# Output: bench/out/idle_states.txt and bench/out/idle_states/*.png.
# Usage: bench/idle_states.sh [seconds]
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
trap 'rm -rf "$home" "$home.offline"' EXIT
export HOME="$home"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME

# cpu_ticks <pid>: user and system time of every thread so far, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' /proc/"$1"/stat; }

# shot <name>: the main window as the user sees it now.
shot() {
  local window x y
  window=$(desktop_main_window) || return 0
  read -r _ _ _ x y <<<"$window"
  import -window root -crop "420x720+$x+$y" +repage "$out/idle_states/$1.png" 2>/dev/null || true
}

# measure <label>: CPU and wake-ups per second over the window.
measure() {
  local cpu0 cpu1 main0 main1 before after all
  shot "$1-start"
  cpu0=$(cpu_ticks "$app")
  main0=$(desktop_ctxt "$app" status)
  before=$(thread_switches "$app")
  sleep "$seconds"
  cpu1=$(cpu_ticks "$app")
  main1=$(desktop_ctxt "$app" status)
  after=$(thread_switches "$app")
  shot "$1-end"
  all=$(join <(echo "$before") <(echo "$after") | awk '{d = $3 - $2; s += (d > 0 ? d : 0)} END {print s + 0}')
  awk -v label="$1" -v c="$((cpu1 - cpu0))" -v hz="$(getconf CLK_TCK)" -v m="$((main1 - main0))" -v a="$all" \
    -v s="$seconds" -v load="$(cut -d' ' -f1 /proc/loadavg)" \
    'BEGIN {printf "%-13s CPU %6.2f %% of a core   wake-ups: main thread %8.2f/s, all threads %8.2f/s   (%d s, load %s)\n",
            label, 100 * c / hz / s, m / s, a / s, s, load}'
}

# settled: the window mapped, the app's pid known, a while to settle.
settled() {
  desktop_wait 3600 desktop_main_window || { echo "The window never appeared; see $out/idle_states/" >&2; exit 1; }
  app=$(desktop_app_pid)
  sleep "$settle"
}

# The demo service of this run.
service_pid() { desktop_run_process zatra-devserver; }

# click <x> <y>: a click inside the main window, at window coordinates.
click() {
  local x y
  read -r _ _ _ x y <<<"$(desktop_main_window)"
  xdotool mousemove $((x + $1)) $((y + $2)) click 1
}

mkdir -p "$out/idle_states"
{
  # The desktop lives in this block's shell: it stops with it.
  trap desktop_stop EXIT
  echo "zatra $(git -C "$zatra_root" rev-parse --short HEAD), $(date -u +%FT%TZ), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
  # A fresh home: the new visitor's consent stands over the launch screen.
  desktop_start "$out/idle_states"
  settled
  measure consent
  # "Agree and continue" (Xvfb has no window manager to give the dialog the keyboard); the consent is kept.
  click 160 514
  sleep 2
  kill "$app"
  wait "$desktop_run_pid" || true

  # Again, the service gone before the app's first request: the network-problem prompt over the launch screen.
  # In a copy of the home, so the signed-in run below starts from the consent alone.
  cp -a "$home" "$home.offline"
  HOME="$home.offline" desktop_run "$out/idle_states/offline.log"
  desktop_wait 3600 desktop_app_pid || { echo "The app never started; see $out/idle_states/" >&2; exit 1; }
  kill "$(service_pid)"
  settled
  measure network
  kill "$app"
  wait "$desktop_run_pid" || true

  desktop_run "$out/idle_states/signed_in.log" --signed-in
  settled
  measure home_notice
  # The notice's close button; the launch ad under it closes itself after 8 s.
  click 354 284
  sleep $((settle + 8))
  measure home
  # A stopped service takes connections and never answers: each request waits for its limit.
  service=$(service_pid)
  kill -STOP "$service"
  # The check-in tile, the middle one below the bar.
  click 210 96
  sleep 3
  measure loading
  kill -CONT "$service"
  sleep "$settle"
  # "Got it" on the check-in's result.
  click 210 454
  desktop_launch_again "https://www.zatra.example/open/faq?title=Help" >/dev/null 2>&1 || true
  sleep "$settle"
  measure faq
  kill -STOP "$service"
  desktop_launch_again "https://www.zatra.example/open/nodes" >/dev/null 2>&1 || true
  sleep "$settle"
  measure nodes_loading
  kill -CONT "$service"
  sleep "$settle"
  measure nodes
  # Hide is the item above Quit: Up twice from the open menu.
  desktop_choose Up Up Return
  desktop_wait 5 desktop_main_window_hidden || { echo "Hide from the tray left the window up" >&2; exit 1; }
  sleep "$settle"
  measure hidden
  desktop_choose Up Return
  wait "$desktop_run_pid" || true
} | tee "$out/idle_states.txt"
echo "Figures: $out/idle_states.txt; screenshots: $out/idle_states/"
