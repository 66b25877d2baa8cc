#!/bin/bash
# Checks the format of every C and C++ file, and runs clang-tidy over the library.
#
# usage: lint.sh BUILD_FOLDER [SOURCE...]    (with sources, clang-tidy reads only those)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
shift

git ls-files -z --cached --others --exclude-standard '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
if [ $# -gt 0 ]; then printf '%s\0' "$@"; else find Client -name '*.cpp' -print0; fi |
    xargs -0 -n 1 -P "$(nproc)" clang-tidy --quiet --extra-arg=-Wno-unknown-warning-option -p "$build" 2> >(grep -v ' generated\.$' >&2)
echo "Format and lint are clean."
