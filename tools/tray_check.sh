#!/usr/bin/env bash
# The tray on a real X display, outside ctest: starts Xvfb and a tray host,
# runs the demo, waits until the tray is there and the app's icon sits in it,
# checks the window's title, hides the window from the tray menu and brings it
# back with a second launch and with an app link, opens the icon's menu with a
# right click and saves a screenshot, then quits from the menu and checks that
# the app ended with exit code 0. Then once more in Chinese, for the title.
# Output: tools/out/tray-check/ (tray-menu.png and the logs).
set -euo pipefail
source "$(dirname "$0")/desktop_session.sh"
out="$zatra_root/tools/out/tray-check"
trap desktop_stop EXIT

fail() { echo "$*" >&2; exit 1; }

# check_title <expected>: _NET_WM_NAME of the main window is exactly the translated title.
check_title() {
  local window title
  desktop_wait 60 desktop_main_window || fail "The main window never appeared"
  window=$(desktop_main_window | awk '{print $1}')
  # The title follows the language once the app root runs.
  desktop_wait 10 test "$(desktop_title "$window")" = "$1" || true
  title=$(desktop_title "$window")
  [ "$title" = "$1" ] || fail "The window title is \"$title\", not \"$1\""
  echo "Window title: \"$title\""
}

# hide_from_menu: "Hide" stands just above Quit, the last item, while the window is shown.
hide_from_menu() {
  desktop_choose Up Up Return || fail "The tray menu did not open"
  desktop_wait 5 desktop_main_window_hidden || fail "Hide from the tray left the window shown"
}

# bring_back <what> [arguments...]: a second launch hands over, exits 0 and the hidden window is shown again.
bring_back() {
  local what="$1"; shift
  hide_from_menu
  desktop_launch_again "$@" >>"$out/second-launch.log" 2>&1 || fail "The $what ended with an error (see $out/second-launch.log)"
  desktop_wait 10 desktop_main_window || fail "The $what did not bring the hidden window back"
  echo "The $what brought the hidden window back"
}

# quit_from_menu: Quit is the last item, Up from the open menu selects it.
quit_from_menu() {
  desktop_choose Up Return || fail "The tray menu did not open"
  local code=0
  wait "$desktop_run_pid" || code=$?
  [ "$code" -eq 0 ] || fail "Quit from the tray ended the app with code $code"
}

# Both runs in a home of their own (--signed-in): no language stored, the system's counts.
LANG=en_US.UTF-8 LC_ALL= desktop_start "$out" --signed-in
echo "Display $DISPLAY, tray host up; starting the demo (build and log: $out/run.log)"
desktop_wait 3600 desktop_tray_icon || fail "The app's icon never appeared in the tray"
echo "Icon in the tray: $(desktop_tray_icon)"
check_title "Zatra"

: >"$out/second-launch.log"
bring_back "second launch"
bring_back "app link" "https://www.zatra.example/open/faq?title=Help"

desktop_click_icon 3
desktop_wait 5 desktop_menu_open || fail "A right click on the icon opened no menu"
sleep 0.5 # the menu's first paint
import -window root "$out/tray-menu.png"
echo "Screenshot with the menu open: $out/tray-menu.png"
xdotool key Escape
quit_from_menu
echo "Quit from the tray: the app ended with code 0"

LANG=zh_CN.UTF-8 LC_ALL= desktop_run "$out/run-zh.log" --signed-in
desktop_wait 600 desktop_tray_icon || fail "The app's icon never appeared in the tray (see $out/run-zh.log)"
check_title "Zatra 加速器"
quit_from_menu
echo "Quit from the tray in Chinese: the app ended with code 0"
