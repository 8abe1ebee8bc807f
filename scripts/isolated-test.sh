#!/usr/bin/env bash
# Runs one test on a session bus and keyring of its own. Tests run side by
# side under one app id, so a shared keyring let one test's sign-out delete
# the user another test had just stored.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# with-keyring.sh then makes a runtime folder of its own as well.
unset XDG_RUNTIME_DIR
exec dbus-run-session -- "$here/with-keyring.sh" "$@"
