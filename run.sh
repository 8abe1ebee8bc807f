#!/usr/bin/env bash
# Installs what is missing, builds, starts the demo service and opens Zatra
# against it. Quitting the app stops what this script started.
set -euo pipefail
source "$(dirname "$0")/scripts/common.sh"
cd "$zatra_root"

zatra_install_packages
build="$zatra_root/build"
# The demo's bundle carries core.dylib, as the product's does: routing is then always global.
zatra_build "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZATRA_SANITIZE=OFF -DZATRA_BUILD_TESTS=OFF -DZATRA_BUILD_BENCH=OFF -DZATRA_BUNDLE_CORELIB=ON

demo="$build/demo"
mkdir -p "$demo/root"
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR="$demo/run"
  mkdir -m 700 -p "$XDG_RUNTIME_DIR"
fi
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

# The demo service, over HTTP and HTTPS with its own local CA.
rm -f "$demo/devserver.json"
"$build/bin/zatra-devserver" --demo --state-dir "$demo/devserver" --ready-file "$demo/devserver.json" >"$demo/devserver.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$demo/devserver.json" ] && break; sleep 0.1; done
[ -s "$demo/devserver.json" ] || { echo "The demo service did not start; see $demo/devserver.log" >&2; exit 1; }
https_port=$(sed -n 's/.*"https":\([0-9]*\).*/\1/p' "$demo/devserver.json")
ca=$(sed -n 's/.*"ca":"\([^"]*\)".*/\1/p' "$demo/devserver.json")
echo "Demo service: https://localhost:$https_port (log: $demo/devserver.log)"

# The app's installation settings for the demo: its hosts and the demo CA. A
# dead host (port 9, nothing listens) comes first, so discovery has one to pass over.
cat >"$demo/settings.json" <<JSON
{
  "apiHosts": ["https://127.0.0.1:9", "https://localhost:$https_port"],
  "backupPages": [],
  "extraCaCertificates": ["$ca"]
}
JSON
export ZATRA_SETTINGS="$demo/settings.json"
export ZATRA_SYSTEM_ROOT="$demo/root"

# The privileged helper: zatra-launchd serves the demo system root, and the
# app installs the helper there itself on its first "access" (the demo's
# approver says yes; the install runs with this user's own rights). Each run
# starts without an installed helper, so that step is always shown.
helper=com.orvanta.app.helper
rm -f "$demo/root/Library/PrivilegedHelperTools/$helper" "$demo/root/Library/PrivilegedHelperTools/$helper.core.dylib" \
  "$demo/root/Library/LaunchDaemons/$helper.json" "$demo/root/Library/Application Support/$helper/settings.json"
export ZATRA_HELPER_APPROVAL=yes
rm -f "$demo/launchd.ready"
"$build/bin/zatra-launchd" --ready-file "$demo/launchd.ready" >"$demo/launchd.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -s "$demo/launchd.ready" ] && break; sleep 0.1; done
[ -s "$demo/launchd.ready" ] || { echo "The launchd stand-in did not start; see $demo/launchd.log" >&2; exit 1; }
echo "Helper: installed by the app, started on demand by zatra-launchd (logs: $demo/launchd.log, $demo/root/var/log/$helper.log)"

app="$build/Zatra.app/Contents/MacOS/zatra"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  display=":$((90 + RANDOM % 100))"
  Xvfb "$display" -screen 0 1024x800x24 -nolisten tcp >"$demo/xvfb.log" 2>&1 &
  pids+=($!)
  export DISPLAY="$display"
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  "$app" &
  app_pid=$!
  pids+=("$app_pid")
  sleep 3
  shot="$demo/screenshot.png"
  if import -window root -crop 420x720+0+0 "$shot" 2>/dev/null; then
    echo "No display: Zatra runs under Xvfb ($DISPLAY). Screenshot: $shot"
  else
    echo "No display: Zatra runs under Xvfb ($DISPLAY); the screenshot failed." >&2
  fi
  echo "Press Ctrl-C to stop."
  wait "$app_pid" || true
else
  "$app"
fi
