#!/bin/bash
# Runs a command cut off from this machine: it gets a network with nothing but loopback, and a state folder
# ($VELTO_HOME), shared memory and /run of its own. Whatever it starts ends with it.
#
# usage: isolate.sh [--own-folder] COMMAND [ARGUMENT...]
#   --own-folder  run the program from an empty folder, where its log and language file then lie
set -euo pipefail

if [ "${1:-}" != --inside ]; then
    [ "$(id -u)" = 0 ] || { echo "Making a network namespace needs root." >&2; exit 1; }
    # Sanitizer runtimes of this age cannot map their shadow memory under the widest address randomisation.
    exec setarch --addr-no-randomize unshare --net --mount --pid --fork --kill-child --mount-proc "$0" --inside "$@"
fi
shift

mount -t tmpfs tmpfs /dev/shm
# Like the system's own, so that only root can make names in it.
mount -t tmpfs -o mode=755 tmpfs /run
mount -t sysfs sysfs /sys
ip link set lo up
unset {http,https,all,no}_proxy {HTTP,HTTPS,ALL,NO}_PROXY DISPLAY
export VELTO_ISOLATED=1 VELTO_HOME=/run/velto TMPDIR=/run/tmp
mkdir -m 700 "$VELTO_HOME"
mkdir -m 1777 "$TMPDIR"

if [ "$1" = --own-folder ]; then
    program=/run/program/$(basename "$2")
    mkdir /run/program
    touch "$program"
    mount --bind "$2" "$program"
    set -- "$program" "${@:3}"
fi

# This shell stays as process 1, so that signals reach the command as they would any other process.
"$@"
exit $?
