#!/usr/bin/env bash
# Installs every Debian package that Sitelark needs to build, test and run.
# Idempotent: packages already present are left alone and nothing is downloaded
# when all of them are there. Works as root or through sudo.
#   scripts/install-deps.sh          build, test and run
#   scripts/install-deps.sh --bench  also the peers and server of the crawl benchmark
set -euo pipefail

packages=(
    # build
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-qpa-plugins libgl-dev
    libsqlite3-dev libcurl4-openssl-dev libgumbo-dev libicu-dev
    libhpdf-dev nlohmann-json3-dev libre2-dev
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libssl-dev
    sqlite3 poppler-utils
    # reliability tests (compression bombs, disk faults) and fuzzing (libFuzzer)
    zlib1g-dev libbrotli-dev strace clang libclang-rt-14-dev
    # the house style check
    clang-format git
    # looking at the window as a user would
    xvfb xauth imagemagick fonts-dejavu-core
)
if [[ "${1:-}" == "--bench" ]]; then
    packages+=(nginx-light wget linkchecker time heaptrack linux-perf)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -eq 0 ]]; then
    as_root=()
else
    as_root=(sudo)
fi
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
