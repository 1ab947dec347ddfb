#!/bin/sh
# Installs, from Debian's packages, whatever building and testing pelorin
# needs and this machine lacks. Packages already present are left alone.
set -e

PACKAGES="cmake g++ make pkg-config libncurses-dev libgtest-dev libgmock-dev libbenchmark-dev gettext tmux socat python3 procps less lrzsz screen ncurses-term"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

echo "setup: installing$missing" >&2
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq || true
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq $missing >/dev/null
