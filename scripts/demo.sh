#!/bin/bash
# Installs what is missing, builds, and shows two members behind two NATs on a network of their own.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

require_machine
install_missing "${BUILD_PACKAGES[@]}" "${LAB_PACKAGES[@]}"
configure build
build build velto-example velto_window
exec scripts/isolate.sh /usr/bin/python3 -B -m lab.demo
