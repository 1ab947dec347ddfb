#!/bin/sh
# Builds pelorin and starts it.
#   ./run.sh            a demo session: a shell on a pseudo terminal, no hardware needed
#   ./run.sh ARGS...    pelorin with your own arguments, e.g. ./run.sh -D /dev/ttyUSB0 -b 115200
set -e
cd "$(dirname "$0")"
./scripts/setup.sh
JOBS=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DPELORIN_CONFDIR="$PWD/build/etc" >/dev/null
cmake --build build -j "$JOBS" --target pelorin talvo textpump >/dev/null

if [ $# -gt 0 ]; then
    exec ./build/pelorin "$@"
fi

# The demo line: socat joins a pseudo terminal to an interactive shell that
# believes it sits behind a VT102. pelorin gets a home directory, a lock
# directory and a personal configuration of its own, so nothing of yours is
# touched; the build's global configuration names the build's script
# interpreter and ASCII upload program, and scripts run from examples/
# (Ctrl-A G, "command.lua ls -l" for one).
DEMO=$(mktemp -d "${TMPDIR:-/tmp}/pelorin-demo.XXXXXX")
mkdir -p "$DEMO/home" "$DEMO/lock"
cat > "$DEMO/home/.pelconf.dfl" <<CONF
pu port             $DEMO/line
pu lock             $DEMO/lock
pu rtscts           No
pu histlines        2000
pu scriptdir        $PWD/examples
CONF
socat "pty,raw,echo=0,link=$DEMO/line" \
    "exec:$PWD/scripts/demo-shell,pty,setsid,ctty,stderr,sane" &
SOCAT=$!
trap 'kill $SOCAT 2>/dev/null; rm -rf "$DEMO"' EXIT INT TERM
i=0
while [ ! -e "$DEMO/line" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
HOME="$DEMO/home" ./build/pelorin -c on
