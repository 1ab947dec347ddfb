#!/bin/sh
# Builds pelorin and starts it.
#   ./run.sh            a demo session: a shell on a pseudo terminal, no hardware needed
#   ./run.sh --keep     the same, with the demo's settings kept in build/demo for next time
#   ./run.sh ARGS...    pelorin with your own arguments, e.g. ./run.sh -D /dev/ttyUSB0 -b 115200
set -e
cd "$(dirname "$0")"
./scripts/setup.sh
JOBS=$(nproc 2>/dev/null || echo 2)
# Configured as ./test.sh configures it, so that the two share one build and
# neither makes the other compile anything again.
cmake -S . -B build -DPELORIN_WERROR=ON -DPELORIN_TESTS=ON -DPELORIN_CONFDIR="$PWD/build/etc" >/dev/null
cmake --build build -j "$JOBS" --target pelorin talvo textpump >/dev/null

# pelorin replaces this script in every case, so that it is the job your
# shell started: Ctrl-A J suspends it and "fg" resumes it.
if [ "$1" = "--keep" ] && [ $# -eq 1 ]; then
    exec ./scripts/demo --keep "$PWD/build/demo" ./build/pelorin
fi
if [ $# -gt 0 ]; then
    exec ./build/pelorin "$@"
fi
exec ./scripts/demo ./build/pelorin
