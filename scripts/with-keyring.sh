#!/usr/bin/env bash
# Runs a command with an unlocked gnome-keyring on the current (private) session bus.
set -euo pipefail
eval "$(printf '' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
exec "$@"
