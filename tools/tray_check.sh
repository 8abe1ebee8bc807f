#!/usr/bin/env bash
# The tray on a real X display, outside ctest: starts Xvfb and a tray host,
# runs the demo, waits until the tray is there and the app's icon sits in it,
# opens the icon's menu with a right click and saves a screenshot, then quits
# from the menu and checks that the app ended with exit code 0.
# Output: tools/out/tray-check/ (tray-menu.png and the logs).
set -euo pipefail
source "$(dirname "$0")/desktop_session.sh"
out="$zatra_root/tools/out/tray-check"
trap desktop_stop EXIT

desktop_start "$out"
echo "Display $DISPLAY, tray host up; starting the demo (build and log: $out/run.log)"
desktop_wait 3600 desktop_tray_icon || { echo "The app's icon never appeared in the tray" >&2; exit 1; }
echo "Icon in the tray: $(desktop_tray_icon)"

desktop_click_icon 3
desktop_wait 5 desktop_menu_open || { echo "A right click on the icon opened no menu" >&2; exit 1; }
sleep 0.5 # the menu's first paint
import -window root "$out/tray-menu.png"
echo "Screenshot with the menu open: $out/tray-menu.png"

# Quit is the last item: Up from the open menu selects it.
xdotool key Up Return
code=0
wait "$desktop_run_pid" || code=$?
if [ "$code" -ne 0 ]; then
  echo "Quit from the tray ended the app with code $code" >&2
  exit 1
fi
echo "Quit from the tray: the app ended with code 0"
