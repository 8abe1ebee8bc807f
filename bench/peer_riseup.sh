#!/usr/bin/env bash
# A packaged peer beside the app, in the same run on the same desktop:
# RiseupVPN (Debian's riseup-vpn, a Qt 5 QML VPN client) and the demo, each
# its first window on the X side (ms from the process's start until its main
# window is viewable, 10 ms steps), CPU in % of one core and wake-ups per
# second over a window once settled, then PSS and private memory. The peer is
# unpacked with dpkg-deb into a temporary folder (with the Qt 5 packages it
# needs) and runs as a non-root user with those libraries on its paths; it
# does not reach its service, which does not matter here.
# Output: bench/out/peer_riseup.txt. Usage: bench/peer_riseup.sh [seconds]
set -euo pipefail
source "$(dirname "$0")/../tools/desktop_session.sh"
out="$zatra_root/bench/out"
seconds="${1:-20}"
settle=8
peer=$(mktemp -d)
chmod 755 "$peer"
trap 'rm -rf "$peer"' EXIT
packages=(riseup-vpn libqt5core5a libqt5gui5 libqt5qml5 libqt5widgets5 libqt5network5 libqt5dbus5 libqt5quick5
  libqt5qmlmodels5 libqt5qmlworkerscript5 libqt5quickcontrols2-5 libqt5quicktemplates2-5 libqt5svg5 libqt5x11extras5
  libxcb-xinerama0 libxcb-xinput0 qml-module-qtquick2 qml-module-qtquick-controls2 qml-module-qtquick-controls
  qml-module-qtquick-dialogs qml-module-qtquick-extras qml-module-qt-labs-platform qml-module-qtquick-window2
  qml-module-qtquick-layouts qml-module-qtqml qml-module-qtqml-models2 qml-module-qtquick-templates2
  qml-module-qt-labs-folderlistmodel qml-module-qt-labs-settings qml-module-qtquick-privatewidgets
  qml-module-qtgraphicaleffects)
(cd "$peer" && apt-get download "${packages[@]}" >/dev/null 2>&1) || { echo "Could not download the peer's packages" >&2; exit 1; }
for deb in "$peer"/*.deb; do dpkg-deb -x "$deb" "$peer/root"; done
chmod -R a+rX "$peer/root"
lib="$peer/root/usr/lib/x86_64-linux-gnu"
mkdir -p "$peer/home"
# Never as root: as root, the first user with a home (else nobody).
as_user=()
if [ "$(id -u)" = 0 ]; then
  user=$(getent passwd | awk -F: '$3 >= 1000 && $3 < 65534 {print $1; exit}')
  as_user=(runuser -u "${user:-nobody}" --)
  chown "${user:-nobody}" "$peer/home"
fi

# viewable <name>: the window of that name is on the screen.
viewable() { xwininfo -name "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }
# first_window <pid> <command...>: ms from the process's start until the command succeeds.
first_window() {
  local pid="$1" start
  shift
  start=$(awk -v hz="$(getconf CLK_TCK)" '{print $22 / hz}' /proc/"$pid"/stat)
  desktop_wait 60 "$@" || { echo "no window"; return; }
  awk -v start="$start" '{printf "%.0f ms", ($1 - start) * 1000}' /proc/uptime
}
# idle <pid>: CPU and wake-ups per second over the window (the threads alive at both ends).
idle() {
  local cpu0 cpu1 before after switches
  cpu0=$(awk '{print $14 + $15}' /proc/"$1"/stat)
  before=$(thread_switches "$1")
  sleep "$seconds"
  cpu1=$(awk '{print $14 + $15}' /proc/"$1"/stat)
  after=$(thread_switches "$1")
  switches=$(join <(echo "$before") <(echo "$after") | awk '{d = $3 - $2; s += (d > 0 ? d : 0)} END {print s + 0}')
  awk -v c="$((cpu1 - cpu0))" -v w="$switches" -v hz="$(getconf CLK_TCK)" -v s="$seconds" \
    'BEGIN {printf "CPU %5.2f %% of a core, %7.2f wake-ups/s", 100 * c / hz / s, w / s}'
}
memory() {
  awk '/^Pss:/ {pss = $2} /^Private_(Dirty|Clean):/ {own += $2} /^Rss:/ {rss = $2}
       END {printf "RSS %5.1f MB, PSS %5.1f MB, private %5.1f MB", rss / 1024, pss / 1024, own / 1024}' /proc/"$1"/smaps_rollup
}
report() { echo "$1: first window $2; at rest $(idle "$3"); $(memory "$3") (load $(cut -d' ' -f1 /proc/loadavg))"; }

{
  # The desktop lives in this block's shell: it stops with it.
  trap desktop_stop EXIT
  echo "zatra $(git -C "$zatra_root" rev-parse --short HEAD), $(date -u +%FT%TZ), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), ${seconds} s windows"
  # The demo first (its build may take a while): the signed-in user's home page.
  desktop_start "$out/peer" --signed-in
  desktop_wait 3600 desktop_app_pid || { echo "The app never started; see $out/peer/run.log" >&2; exit 1; }
  app=$(desktop_app_pid)
  frame=$(first_window "$app" desktop_main_window)
  sleep "$settle"
  report "zatra (home, signed in)" "$frame" "$app"
  kill "$app"
  wait "$desktop_run_pid" || true

  "${as_user[@]}" env -i DISPLAY="$DISPLAY" HOME="$peer/home" PATH=/usr/bin:/bin LD_LIBRARY_PATH="$lib" \
    QT_PLUGIN_PATH="$lib/qt5/plugins" QML2_IMPORT_PATH="$lib/qt5/qml" "$peer/root/usr/bin/riseup-vpn" >"$out/peer/riseup.log" 2>&1 &
  desktop_pids+=($!)
  desktop_wait 10 pgrep -x riseup-vpn || { echo "RiseupVPN did not start; see $out/peer/riseup.log" >&2; exit 1; }
  riseup=$(pgrep -n -x riseup-vpn)
  desktop_pids+=("$riseup")
  frame=$(first_window "$riseup" viewable RiseupVPN)
  sleep "$settle"
  report "RiseupVPN (its window, no service)" "$frame" "$riseup"
} | tee "$out/peer_riseup.txt"
echo "Figures: $out/peer_riseup.txt"
