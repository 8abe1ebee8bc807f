# A desktop for whole-app checks, sourced by tools/tray_check.sh and
# bench/idle_wakeups.sh: Xvfb, a tray host (trayer, an XEmbed tray), and the
# demo (./run.sh) on it. Everything started here is stopped by pid.
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"

desktop_pids=()
desktop_run_pid=""

desktop_stop() {
  for pid in "${desktop_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  desktop_pids=()
}

# desktop_wait <seconds> <command...>: true once the command succeeds.
desktop_wait() {
  local tries=$(($1 * 10)); shift
  for _ in $(seq "$tries"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

# desktop_start <output dir> [run.sh flags...]: the display, the tray, then the demo in the background.
desktop_start() {
  local out="$1"; shift
  mkdir -p "$out"
  zatra_install_missing xvfb xauth x11-utils xdotool trayer imagemagick
  # Xvfb picks a free display itself and names it on a pipe: a display chosen
  # here could be another session's, whose end would then take this one's down.
  local fifo="$out/xvfb.display" number=""
  rm -f "$fifo" && mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1024x800x24 -nolisten tcp 3>"$fifo" >"$out/xvfb.log" 2>&1 &
  desktop_pids+=($!)
  read -r -t 10 number <"$fifo" || true
  rm -f "$fifo"
  [ -n "$number" ] || { echo "Xvfb did not start; see $out/xvfb.log" >&2; return 1; }
  export DISPLAY=":$number"
  desktop_wait 10 xdpyinfo || { echo "Xvfb did not start; see $out/xvfb.log" >&2; return 1; }
  trayer --edge top --align right --widthtype pixel --width 200 --height 32 --transparent false >"$out/trayer.log" 2>&1 &
  desktop_pids+=($!)
  desktop_wait 10 desktop_tray_ready || { echo "The tray host did not start; see $out/trayer.log" >&2; return 1; }
  desktop_run "$out/run.log" "$@"
}

# desktop_run <log> [run.sh flags...]: the demo again on the running desktop, in the background.
desktop_run() {
  local log="$1"; shift
  "$zatra_root/run.sh" "$@" >"$log" 2>&1 &
  desktop_run_pid=$!
  desktop_pids+=("$desktop_run_pid")
}

# The tray host's panel is up: the desktop has a tray.
desktop_tray_ready() { xwininfo -root -tree | grep -q '"panel": ("panel" "trayer")'; }

# desktop_run_process <name>: the process of that name that run.sh started
# (also through the private session of --signed-in, where it is a grandchild's child).
desktop_run_process() {
  local pid up
  for pid in $(pgrep -x "$1"); do
    up=$pid
    while [ "$up" -gt 1 ]; do
      [ "$up" = "$desktop_run_pid" ] && { echo "$pid"; return 0; }
      up=$(awk '{print $4}' /proc/"$up"/stat 2>/dev/null) || break
    done
  done
  return 1
}

# The app's process.
desktop_app_pid() { desktop_run_process zatra; }

# The app's mapped windows (class Zatra, whatever their title), each as "id width height x y".
desktop_windows() {
  local id rest
  xwininfo -root -tree | awk '/\("zatra" "Zatra"\)/ {
      match($0, /[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+ +\+-?[0-9]+\+-?[0-9]+/)
      split(substr($0, RSTART, RLENGTH), g, / +/); split(g[1], size, /[x+]/); split(g[2], at, /\+/)
      print $1, size[1], size[2], at[2], at[3] }' |
    while read -r id rest; do
      xwininfo -id "$id" | grep -q 'Map State: IsViewable' && echo "$id $rest"
    done
}

# The icon in the tray: the small window of the app inside the tray host.
desktop_tray_icon() { desktop_windows | awk '$2 > 1 && $2 <= 64 && $3 > 1 && $3 <= 64 {print; exit}' | grep .; }

# The main window, when it is mapped.
desktop_main_window() { desktop_windows | awk '$2 == 420 && $3 == 720 {print; exit}' | grep .; }

desktop_main_window_hidden() { ! desktop_main_window; }

# desktop_click_icon <button>: 1 shows the window, 3 opens the menu.
desktop_click_icon() {
  local icon
  icon=$(desktop_tray_icon) || return 1
  read -r _ width height x y <<<"$icon"
  xdotool mousemove $((x + width / 2)) $((y + height / 2)) click "$1"
}

# A popup of the app is open (its menu), beside the window and the icon.
desktop_menu_open() { desktop_windows | awk '$2 > 64 && $2 < 420 && $3 > 64 && $3 < 720 {found=1} END {exit !found}'; }

# desktop_choose <keys...>: opens the menu and picks an item by keys.
desktop_choose() {
  desktop_click_icon 3 && desktop_wait 5 desktop_menu_open && xdotool key "$@"
}

# desktop_ctxt <pid> <status file pattern>: the context switches so far.
desktop_ctxt() { cat /proc/"$1"/$2 2>/dev/null | awk '/ctxt_switches/ {s += $2} END {print s + 0}'; }

# thread_switches <pid>: "tid switches" for each thread alive now.
thread_switches() {
  local task
  for task in /proc/"$1"/task/*; do
    # A thread that ended since the list was read is left out, not an error.
    awk -v tid="${task##*/}" '/ctxt_switches/ {s += $2} END {print tid, s + 0}' "$task/status" 2>/dev/null || true
  done | sort
}

# desktop_title <window id>: the window's _NET_WM_NAME as the desktop reads it (UTF-8).
desktop_title() { xprop -id "$1" _NET_WM_NAME | sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p'; }

# desktop_launch_again [arguments...]: a second launch of the running app,
# with its environment (so it finds the running one), as a user's would be.
desktop_launch_again() {
  local pid exe
  pid=$(desktop_app_pid) || return 1
  exe=$(readlink "/proc/$pid/exe") || return 1
  local -a environment
  mapfile -d '' environment <"/proc/$pid/environ"
  env -i "${environment[@]}" "$exe" "$@"
}
