#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test inside a private sandbox:
# its own HOME and XDG folders, its own D-Bus session with an unlocked gnome-keyring,
# its own tmux socket folder and the offscreen Qt platform. Nothing of the user's is touched.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
"$top/scripts/build.sh"
# The suites run side by side (each test executable takes folders of its own inside the sandbox),
# as many at once as the machine has cores: one after another they took most of an hour on a busy
# machine.
# Each suite prints its failures alone, so that they stand out in a log read from its end.
export GTEST_BRIEF=1
exec "$top/scripts/sandbox.sh" ctest --test-dir "${PELLMORA_BUILD_DIR:-$top/build}" --output-on-failure \
    --parallel "$(nproc)" "$@"
