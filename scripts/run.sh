#!/usr/bin/env bash
# Installs what is missing, builds the app (and the password-prompt program it starts), and starts it.
# The tests are built by scripts/test.sh.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
"$top/scripts/build.sh" --target pellmora --target pellmora-askpass
exec "${PELLMORA_BUILD_DIR:-$top/build}/pellmora" "$@"
