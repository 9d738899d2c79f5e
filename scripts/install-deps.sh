#!/usr/bin/env bash
# Installs the Debian packages that Sitelark needs. Idempotent: packages already present are left
# alone and nothing is downloaded when all of them are there. Works as root or through sudo.
#   scripts/install-deps.sh          building and running the program (scripts/run.sh)
#   scripts/install-deps.sh --test   also the tests, the fuzzers, the house-style check and the
#                                    package test (scripts/test.sh, scripts/fuzz.sh, .ci/run)
#   scripts/install-deps.sh --bench  the above, and the peers and server of the crawl benchmark
set -euo pipefail

packages=(
    # build
    cmake ninja-build g++ pkg-config
    qt6-base-dev libgl-dev
    libsqlite3-dev libcurl4-openssl-dev libgumbo-dev libicu-dev
    libhpdf-dev nlohmann-json3-dev libcli11-dev libre2-dev libxml2-dev zlib1g-dev
    # run: Qt's platform plugins (X11, Wayland, offscreen) and the certificates of https sites
    qt6-qpa-plugins ca-certificates
)
test_packages=(
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libssl-dev
    sqlite3 poppler-utils
    # the HTML report rendered in a real browser
    chromium
    # reliability tests (compression bombs, disk faults) and fuzzing (libFuzzer)
    libbrotli-dev strace clang libclang-rt-14-dev
    # the house style check
    clang-format git
    # looking at the window as a user would
    xvfb xauth imagemagick fonts-dejavu-core
    # the package test: the .debs' dependencies, lintian, their desktop entry, metadata and man pages
    dpkg-dev desktop-file-utils appstream man-db lintian
)
# the crawl benchmark: its server, the peers it is measured against, profilers, and the
# Python and PostgreSQL documentation trees it reads as real sites
bench_packages=(nginx-light libnginx-mod-http-echo wget linkchecker time heaptrack linux-perf python3-doc postgresql-doc-15)
for arg in "$@"; do
    case "$arg" in
        --test) packages+=("${test_packages[@]}") ;;
        --bench) packages+=("${test_packages[@]}" "${bench_packages[@]}") ;;
        *)
            echo "usage: $0 [--test | --bench]" >&2
            exit 2
            ;;
    esac
done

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
