#!/usr/bin/env bash
# Runs a command in a throwaway environment: private HOME, XDG folders, TMPDIR, TMUX_TMPDIR,
# PELLMORA_CARPETA, a private D-Bus session and an unlocked gnome-keyring holding only test secrets.
set -euo pipefail
raiz=$(mktemp -d "${TMPDIR:-/tmp}/pellmora-pruebas-XXXXXX")
chmod 700 "$raiz"
trap 'rm -rf "$raiz"' EXIT
mkdir -p -m 700 "$raiz/home" "$raiz/config" "$raiz/data" "$raiz/cache" "$raiz/run" "$raiz/tmp" "$raiz/tmux"
export HOME="$raiz/home"
export XDG_CONFIG_HOME="$raiz/config" XDG_DATA_HOME="$raiz/data" XDG_CACHE_HOME="$raiz/cache"
export XDG_RUNTIME_DIR="$raiz/run" TMPDIR="$raiz/tmp" TMUX_TMPDIR="$raiz/tmux"
export PELLMORA_CARPETA="$raiz/data/Pellmora"
export QT_QPA_PLATFORM=offscreen
unset DISPLAY WAYLAND_DISPLAY SSH_AUTH_SOCK SSH_AGENT_PID TMUX PELLMORA_DEBUG PELLMORA_ASKPASS_ID PELLMORA_ASKPASS_LLAVE
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL
export PELLMORA_SANDBOX=1
# The password of the test account on the test sshd: random, made once per machine and shared
# by every sandbox, so runs side by side do not reset each other's password.
clave_archivo=/tmp/pellmora-prueba-clave
if [ ! -s "$clave_archivo" ]; then
  (umask 077; head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n' > "$clave_archivo.$$" && mv -n "$clave_archivo.$$" "$clave_archivo"; rm -f "$clave_archivo.$$")
fi
PELLMORA_PRUEBA_CLAVE="pm-$(cat "$clave_archivo")"
export PELLMORA_PRUEBA_CLAVE
# The keyring must be unlocked with a non-empty password, or it tries to open a prompt window.
estado=0
dbus-run-session -- bash -c '
  printf "pellmora-pruebas" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  exec "$@"' sandbox "$@" || estado=$?
exit $estado
