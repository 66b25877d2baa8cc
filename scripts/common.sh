# What the scripts share. Source it from the project's root.

BUILD_PACKAGES=(g++ cmake ninja-build pkg-config libace-dev libssl-dev libcurl4-openssl-dev libmnl-dev
                libxcb1-dev libcairo2-dev libpango1.0-dev)
LAB_PACKAGES=(python3 python3-pycryptodome iproute2 nftables conntrack iputils-ping util-linux mount)
# miniupnpd-nftables is the bare program: unlike the package miniupnpd, it sets up no service.
TEST_PACKAGES=(libgtest-dev libgmock-dev miniupnpd-nftables xvfb fonts-dejavu-core fonts-wqy-microhei)

fail() {
    echo "$1" >&2
    exit 1
}

require_machine() {
    [ "$(id -u)" = 0 ] || fail "This needs root: it installs packages and makes network namespaces."
    [ -c /dev/net/tun ] && (: <>/dev/net/tun) 2>/dev/null || fail "This needs /dev/net/tun for the virtual adapter."
}

install_missing() {
    local package missing=()
    for package in "$@"; do
        [ "$(dpkg-query -W -f '${db:Status-Status}' "$package" 2>/dev/null)" = installed ] || missing+=("$package")
    done
    [ ${#missing[@]} -gt 0 ] || return 0
    echo "== Installing ${missing[*]}"
    quietly apt-get update
    DEBIAN_FRONTEND=noninteractive quietly apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=300 "${missing[@]}"
}

# Shows a command's output only when it fails.
quietly() {
    local output
    output=$("$@" 2>&1) || fail "$output"
}

# configure FOLDER [CMAKE_OPTION...]
configure() {
    # A folder that was configured by hand keeps its generator.
    CMAKE_GENERATOR=Ninja quietly cmake -S . -B "$@"
}

# build FOLDER [TARGET...]
build() {
    echo "== Building in $1/, which takes a minute or more the first time"
    quietly cmake --build "$1" --parallel "$(nproc)" ${2:+--target "${@:2}"}
}

# run_tests FOLDER [CTEST_OPTION...]
run_tests() {
    # The network scenarios spend their time waiting, so more of them than there are cores run side by side.
    ctest --test-dir "$1" --output-on-failure --no-tests=error --parallel $((2 * $(nproc))) "${@:2}"
}
