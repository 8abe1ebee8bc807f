#!/usr/bin/env bash
# Screenshots of the home page on a real X display, outside ctest: runs the
# demo as its signed-in user (./run.sh --signed-in) on Xvfb with a tray host,
# waits for the home page, saves it disconnected, clicks the connect control,
# waits and saves it again, opens the nodes page from the location card and
# saves it, then quits from the tray.
# Output: tools/out/home-screenshot/ (home-disconnected.png, home-connected.png, nodes.png, logs).
# Usage: tools/home_screenshot.sh [seconds to wait for the connection, default 8]
set -euo pipefail
source "$(dirname "$0")/desktop_session.sh"
out="$zatra_root/tools/out/home-screenshot"
connect_wait="${1:-8}"
trap desktop_stop EXIT

desktop_start "$out" --signed-in
echo "Display $DISPLAY; starting the demo as its signed-in user (build and log: $out/run.log)"
desktop_wait 3600 desktop_main_window || { echo "The app's window never appeared" >&2; exit 1; }
read -r window _ _ x y <<<"$(desktop_main_window)"
# The launch ends on the home page: its steps against the local service take a few seconds.
sleep 8
import -window root -crop "420x720+$x+$y" +repage "$out/home-disconnected.png"
echo "Disconnected: $out/home-disconnected.png"

# The control's centre: the bar (56), the row of tiles and the glow's margin above the disc.
xdotool mousemove $((x + 210)) $((y + 250)) click 1
sleep "$connect_wait"
import -window root -crop "420x720+$x+$y" +repage "$out/home-connected.png"
echo "After a click on the control: $out/home-connected.png"

# The location card: below the control (its top at 157, 186 high with the glow), the status line and a gap of 30.
xdotool mousemove $((x + 210)) $((y + 430)) click 1
# The page refreshes the configuration and the node list as it opens.
sleep 4
import -window root -crop "420x720+$x+$y" +repage "$out/nodes.png"
echo "Nodes page from the location card: $out/nodes.png"

desktop_choose Up Return
wait "$desktop_run_pid" || true
