#!/usr/bin/env bash
# Installs what is missing, builds, starts the demo service and opens Zatra
# against it. Quitting the app stops what this script started.
#
# usage: ./run.sh [--signed-in | --admin]
#   --signed-in  start as the demo's signed-in user (a new user with an enabled
#                plan period) in a home, bus and keyring of the run's own
#   --admin      the same as the demo's administrator, opening the about page
#                with the diagnostics panel
#
# Each run keeps what it starts in a folder of its own under build/demo,
# removed when it ends, so runs can go side by side; they build one at a time.
set -euo pipefail
source "$(dirname "$0")/scripts/common.sh"
cd "$zatra_root"

signed_in=0
token=demo-new-user
app_args=()
for arg in "$@"; do
  case "$arg" in
    --signed-in) signed_in=1 ;;
    --admin) signed_in=1; token=demo-admin; app_args=(https://zatra.example/open/about) ;;
    -h | --help) sed -n '5,9s/^# \{0,1\}//p' "$zatra_root/run.sh"; exit 0 ;;
    *) echo "run.sh: unknown option $arg (see ./run.sh --help)" >&2; exit 2 ;;
  esac
done

zatra_install_packages
# The demo user goes into a throw-away keyring on a private bus, never into the desktop's.
if [ "$signed_in" = 1 ] && [ -z "${ZATRA_DEMO_PRIVATE_SESSION:-}" ]; then
  export ZATRA_DEMO_PRIVATE_SESSION=1
  exec dbus-run-session -- "$zatra_root/scripts/with-keyring.sh" "$zatra_root/run.sh" "$@"
fi
build="$zatra_root/build"
mkdir -p "$build/demo"
# One build at a time: a second run waits here for the first one's build, then runs beside it.
exec 9>"$build/demo/.build.lock"
flock 9
# The demo's bundle carries core.dylib, as the product's does: routing is then always global.
zatra_build "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZATRA_SANITIZE=OFF -DZATRA_BUILD_TESTS=OFF -DZATRA_BUILD_BENCH=OFF -DZATRA_BUNDLE_CORELIB=ON
exec 9>&-

# The run's own folder: settings, the service's state and ready file, the system root, logs (and a home when signed in).
demo=$(mktemp -d "$build/demo/run.XXXXXX")
mkdir -p "$demo/root"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$demo"
}
trap cleanup EXIT INT TERM
if [ "$signed_in" = 1 ]; then
  # A home of its own: the plain demo keeps its preferences and stays a new visitor.
  export HOME="$demo/home"
  mkdir -p "$HOME"
  unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME
fi
# A signed-in run on X11 is an app of its own (its reopen socket too); the plain
# demo is the user's, one per desktop like the product.
if [ -z "${XDG_RUNTIME_DIR:-}" ] || { [ "$signed_in" = 1 ] && [ -z "${WAYLAND_DISPLAY:-}" ]; }; then
  export XDG_RUNTIME_DIR="$demo/run"
  mkdir -m 700 -p "$XDG_RUNTIME_DIR"
fi

# The demo service, over HTTP and HTTPS with its own local CA.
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
  "extraCaCertificates": ["$ca"],
  "countryLookup": {"json": "https://localhost:$https_port", "ipEcho": "https://localhost:$https_port",
                    "countryByIp": "https://localhost:$https_port"}
}
JSON
export ZATRA_SETTINGS="$demo/settings.json"
export ZATRA_SYSTEM_ROOT="$demo/root"

if [ "$signed_in" = 1 ]; then
  QT_QPA_PLATFORM=offscreen ZATRA_BUNDLE_CONTENTS="$build/Zatra.app/Contents" \
    "$build/bin/zatra-demo-user" --host "https://localhost:$https_port" --token "$token" >"$demo/demo-user.log" 2>&1 ||
    { echo "The demo user could not sign in; see $demo/demo-user.log" >&2; exit 1; }
  echo "Signed in as the demo's account of $token (log: $demo/demo-user.log)"
fi

# The privileged helper: zatra-launchd serves the demo system root, and the
# app installs the helper there itself on its first "access" (the demo's
# approver says yes; the install runs with this user's own rights). Each run
# has a system root of its own without an installed helper, so that step is always shown.
helper=com.orvanta.app.helper
export ZATRA_HELPER_APPROVAL=yes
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
  "$app" "${app_args[@]}" &
  app_pid=$!
  pids+=("$app_pid")
  sleep 3
  # Beside the run's folder, so it outlives the run.
  shot="$build/demo/screenshot.png"
  if import -window root -crop 420x720+0+0 "$shot" 2>/dev/null; then
    echo "No display: Zatra runs under Xvfb ($DISPLAY). Screenshot: $shot"
  else
    echo "No display: Zatra runs under Xvfb ($DISPLAY); the screenshot failed." >&2
  fi
  echo "Press Ctrl-C to stop."
  wait "$app_pid" || true
else
  "$app" "${app_args[@]}"
fi
