#!/bin/bash
# Installs what is missing, builds, and runs every test, each in a network namespace of its own.
#
# usage: test.sh [CTEST_OPTION...]     for example: test.sh -L unit
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

require_machine
install_missing "${BUILD_PACKAGES[@]}" "${LAB_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
configure build -DVELTO_TESTS=ON ${CI:+-DVELTO_WERROR=ON}
build build
run_tests build "$@"
