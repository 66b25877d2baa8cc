#!/bin/bash
# Runs one fuzzer from its seeds, cut off from this machine. What it learns and what it finds go to
# BUILD_FOLDER/fuzz/NAME, where the next run takes them up.
#
# usage: run.sh BUILD_FOLDER NAME SECONDS [LIBFUZZER_OPTION...]
set -euo pipefail
here=$(dirname "$(realpath "$0")")
build=$(realpath "$1")
name=$2
work=$build/fuzz/$name
mkdir -p "$work/corpus"
cd "$work"

options=(-max_total_time="$3" -max_len=4096 -len_control=0 -timeout=60 -print_final_stats=1
         -close_fd_mask=1 -entropic_scale_per_exec_time=1 -artifact_prefix="$work/")
[ ! -f "$here/dictionaries/$name.dict" ] || options+=(-dict="$here/dictionaries/$name.dict")
# New inputs are written to the first folder only.
exec "$here/../../scripts/isolate.sh" --own-folder "$build/tests/fuzz/${name}_fuzzer" "${options[@]}" "${@:4}" \
    "$work/corpus" "$here/seeds/$name"
