#!/usr/bin/env bash
# Runs a command with an unlocked gnome-keyring on the current (private)
# session bus. The keyring lives in a throw-away folder of its own, made and
# unlocked with a fixed test password, so no prompt ever shows and no run sees
# another run's keyring.
set -euo pipefail
keyring_home=$(mktemp -d)
trap 'rm -rf "$keyring_home"' EXIT
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$keyring_home/run}"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
eval "$(printf 'zatra-test' | XDG_DATA_HOME="$keyring_home" gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
"$@"
