#!/bin/bash
# Installs the library, and builds and runs the example against that copy, by its CMake package and by pkg-config.
#
# usage: installed.sh SOURCE_FOLDER BUILD_FOLDER
set -euo pipefail
examples=$1/examples
cd "$TMPDIR"

cmake --install "$2" --prefix "$PWD/prefix"
libraries=$(dirname "$(find "$PWD/prefix" -name libvelto.so)")
[[ $(readelf -d "$libraries/libvelto.so") == *'soname: [libvelto.so.2]'* ]]
[ -f "$libraries/libvelto_window.so" ]

cmake -S "$examples" -B by-package -G Ninja -DCMAKE_PREFIX_PATH="$PWD/prefix"
cmake --build by-package
read -ra flags < <(PKG_CONFIG_PATH=$libraries/pkgconfig pkg-config --cflags --libs velto)
cc -Wall -Wextra -Werror "$examples/frontend.c" "${flags[@]}" -Wl,-rpath,"$libraries" -o by-package/by-pkg-config

# With no server about, the example searches for one until it is told to end.
for program in by-package/velto-example by-package/by-pkg-config; do
    [[ $(ldd "$program") == *"$PWD/prefix/"* ]]
    : >output
    "$program" team alice <<<secret >output &
    timeout 60 sh -c 'until grep -q "^status: " output; do sleep 0.1; done'
    kill $!
    wait $!
    grep -x 'logged out' output
done
