#!/bin/bash
# Installs what is missing, builds, and measures the library against a bare forwarder. Run it on a quiet machine.
#
# usage: run.sh [--rounds N] [--seconds N]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

require_machine
install_missing "${BUILD_PACKAGES[@]}" "${LAB_PACKAGES[@]}" iperf3
configure build
build build velto-frontend bare-forwarder
exec scripts/isolate.sh /usr/bin/python3 -B -m bench.measure "$@"
