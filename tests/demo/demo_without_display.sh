#!/usr/bin/env bash
# scripts/demo on a machine without a display (an SSH session, a container): it must say so, and
# name xvfb-run, before it builds or starts anything, instead of announcing a ready demo whose
# services stop a moment later. Each way of being without a display is tried.
#
#   demo_without_display.sh SOURCE_DIR
set -uo pipefail
demo=$1/scripts/demo
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
check() {
    local what=$1 out status
    shift
    # --no-build: were the check late, the run would stop at the missing build, not start one.
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$@" MERIDAN_DEMO_DIR="$work" "$demo" --no-build 2>&1 </dev/null)
    status=$?
    if (( status != 1 )); then
        echo "FAIL $what: exit status $status, expected 1"; failed=1
    fi
    if ! grep -q 'xvfb-run -a scripts/demo' <<<"$out"; then
        echo "FAIL $what: no word of xvfb-run"; failed=1
    fi
    if grep -q -e 'is ready' -e 'starting the' -e 'building' <<<"$out"; then
        echo "FAIL $what: it went on before saying so"; failed=1
    fi
    echo "--- $what:"; echo "$out"
}
check "no DISPLAY"
check "an empty DISPLAY" DISPLAY=
check "an empty WAYLAND_DISPLAY" WAYLAND_DISPLAY=
exit "$failed"
