#!/usr/bin/env bash
# Installs what is missing, builds, and starts Pellmora.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
"$top/scripts/build.sh"
exec "${PELLMORA_BUILD_DIR:-$top/build}/pellmora" "$@"
