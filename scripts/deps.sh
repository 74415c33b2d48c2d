#!/usr/bin/env bash
# Installs the Debian packages Pellmora needs to build, run and test; quiet and quick when all are there.
set -euo pipefail
paquetes=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-tools-dev qt6-l10n-tools qt6-translations-l10n libgl-dev libvterm-dev libsecret-1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  openssh-client openssh-server tmux tar procps tcsh
  libpam0g-dev
  dbus dbus-x11 gnome-keyring libsecret-tools
  libxcb1-dev adwaita-icon-theme libqt6svg6
  xvfb xdotool openbox util-linux mount desktop-file-utils
  vim-tiny
)
faltan=()
for p in "${paquetes[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || faltan+=("$p")
done
if [ ${#faltan[@]} -gt 0 ]; then
  echo "Installing: ${faltan[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${faltan[@]}" >/dev/null
fi
