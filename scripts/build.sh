#!/usr/bin/env bash
# Configures and builds into build/ (or $PELLMORA_BUILD_DIR). With target names as arguments
# (`--target pellmora`), builds only those and what they need; otherwise everything, tests included.
# Jobs: $CMAKE_BUILD_PARALLEL_LEVEL when set (for a small or shared machine), else one per core.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${PELLMORA_BUILD_DIR:-$top/build}
objetivos=()
opciones=()
while [ $# -gt 0 ]; do
  case "$1" in
    --target) objetivos+=(--target "$2"); shift 2 ;;
    *) opciones+=("$1"); shift ;;
  esac
done
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=${PELLMORA_BUILD_TYPE:-RelWithDebInfo} "${opciones[@]}" >/dev/null
cmake --build "$dir" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" "${objetivos[@]}"
