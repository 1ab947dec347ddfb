#!/bin/sh
# Installs, from Debian's packages, whatever building and testing pelorin
# needs and this machine lacks. Packages already present are left alone.
#
# Another apt or dpkg (an unattended upgrade on a machine that has just
# booted, say) may hold the package manager's lock: then this waits for it,
# up to SETUP_LOCK_WAIT seconds (default 600), saying so, instead of failing.
set -e

PACKAGES="cmake g++ make pkg-config libncurses-dev libgtest-dev libgmock-dev libbenchmark-dev gettext groff-base tmux socat python3 procps less lrzsz screen ncurses-term liblua5.4-dev ckermit vttest dialog htop vim mc locales dpkg-dev lintian zsh fish ser2net"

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
LOCK_WAIT=${SETUP_LOCK_WAIT:-600}

# True while some process holds one of the package manager's locks.
locked() {
    for f in /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock \
        /var/cache/apt/archives/lock; do
        [ -e "$f" ] || continue
        if command -v fuser >/dev/null 2>&1; then
            $SUDO fuser "$f" >/dev/null 2>&1 && return 0
        fi
    done
    # Without fuser: a running apt, apt-get or dpkg holds them.
    pgrep -x 'apt|apt-get|dpkg|unattended-upgr' >/dev/null 2>&1
}

# Waits, bounded, until the locks are free.
wait_for_lock() {
    waited=0
    said=""
    while locked; do
        if [ -z "$said" ]; then
            echo "setup: another program is using the package manager; waiting for it (at most ${LOCK_WAIT}s)" >&2
            said=1
        fi
        if [ "$waited" -ge "$LOCK_WAIT" ]; then
            echo "setup: the package manager is still busy after ${LOCK_WAIT}s; giving up (install$missing by hand, or run again later)" >&2
            exit 1
        fi
        sleep 2
        waited=$((waited + 2))
    done
}

# apt itself also waits on the dpkg lock for the rest of the time, in case
# another program takes it between the check and the run.
apt_get() {
    wait_for_lock
    $SUDO apt-get -o DPkg::Lock::Timeout="$LOCK_WAIT" "$@"
}

apt_get update -qq || true
# shellcheck disable=SC2086
if ! apt_get install -y -qq $missing >/dev/null; then
    echo "setup: could not install$missing" >&2
    exit 1
fi
# The tests run ser2net themselves on pseudo terminals of their own; the
# service its package starts would claim this machine's serial ports.
case " $missing " in
*" ser2net "*)
    if command -v systemctl >/dev/null 2>&1; then
        $SUDO systemctl disable --now ser2net.service >/dev/null 2>&1 || true
    fi
    ;;
esac
