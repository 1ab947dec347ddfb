#!/bin/sh
# Builds pelorin and runs every test (unit and end-to-end).
#   ./test.sh              normal build in build/
#   ./test.sh --sanitize   AddressSanitizer (with leak detection) + UBSan build in
#                          build-asan/, unit tests only
set -e
cd "$(dirname "$0")"
./scripts/setup.sh

JOBS=$(nproc 2>/dev/null || echo 2)
if [ "$1" = "--sanitize" ]; then
    B=build-asan
    cmake -S . -B "$B" -DCMAKE_BUILD_TYPE=Debug -DPELORIN_SANITIZE=ON -DPELORIN_WERROR=ON -DPELORIN_TESTS=ON \
        -DPELORIN_CONFDIR="$PWD/$B/etc" >/dev/null
    cmake --build "$B" -j "$JOBS"
    cd "$B" && ASAN_OPTIONS=detect_leaks=1 ctest -L unit --output-on-failure -j "$JOBS"
else
    B=build
    cmake -S . -B "$B" -DPELORIN_WERROR=ON -DPELORIN_TESTS=ON -DPELORIN_CONFDIR="$PWD/$B/etc" >/dev/null
    cmake --build "$B" -j "$JOBS"
    cd "$B" && ctest --output-on-failure -j "$JOBS"
fi
