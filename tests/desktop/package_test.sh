#!/usr/bin/env bash
# Builds the Debian packages of a build folder with CPack (sitelark-check, the checker without
# Qt, and sitelark, the window), checks them with lintian, unpacks them into a scratch root with
# dpkg-deb (the machine's own packages are not touched), checks what they hold and what they
# depend on, and starts the unpacked programs offscreen, the window both from a terminal's folder
# and through the desktop entry's start.
#   tests/desktop/package_test.sh <build folder>
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
pids=()
cleanup()
{
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$scratch"
}
trap cleanup EXIT
fail()
{
    echo "FAIL: $*" >&2
    exit 1
}

cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; fail "cpack"; }
shopt -s nullglob
debs=("$scratch"/out/*.deb)
[[ ${#debs[@]} -eq 2 ]] || fail "expected two packages, got: ${debs[*]}"
window=("$scratch"/out/sitelark_*.deb)
checker=("$scratch"/out/sitelark-check_*.deb)
[[ ${#window[@]} -eq 1 && ${#checker[@]} -eq 1 ]] || fail "package names: ${debs[*]}"
window=${window[0]}
checker=${checker[0]}
echo "packages: $(basename "$window") $(basename "$checker")"

# lintian: any error or warning fails. Not applied: the archive's rule that a first upload closes
# the bug that announced it (these packages are not uploaded to Debian), and, in a debug build,
# which is not optimised, glibc's checked functions (the packages users install come from an
# optimised build, where they are).
suppress=initial-upload-closes-no-bugs
if grep -q '^CMAKE_BUILD_TYPE:STRING=Debug$' "$build/CMakeCache.txt"; then
    suppress+=,hardening-no-fortify-functions
fi
lintian --fail-on error,warning --suppress-tags "$suppress" "$checker" "$window" \
    >"$scratch/lintian.log" 2>&1 || { cat "$scratch/lintian.log"; fail "lintian"; }
if grep -E '^[EW]: ' "$scratch/lintian.log"; then fail "lintian"; fi

# Dependencies: the shared libraries each program links (found by dpkg-shlibdeps) and the Qt
# platform plugins that Qt loads at run time; the checker needs no Qt at all.
for row in \
    "$window|libqt6widgets6 libqt6gui6 libqt6core6 libsqlite3-0 libcurl4 libgumbo1 libicu libhpdf libc6 libstdc++6 qt6-qpa-plugins|" \
    "$checker|libsqlite3-0 libcurl4 libgumbo1 libicu libc6 libstdc++6 libre2 libxml2 zlib1g|qt"; do
    IFS='|' read -r deb needed unwanted <<<"$row"
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "$(dpkg-deb -f "$deb" Package) Depends: $depends"
    for lib in $needed; do
        grep -q "\b$lib" <<<"$depends" || fail "$(basename "$deb") Depends lacks $lib"
    done
    if [[ -n $unwanted ]] && grep -qi "$unwanted" <<<"$depends"; then
        fail "$(basename "$deb") depends on $unwanted"
    fi
done
[[ $(dpkg-deb -f "$window" Package) == sitelark ]] || fail "window package name"
[[ $(dpkg-deb -f "$checker" Package) == sitelark-check ]] || fail "checker package name"
grep -q sitelark-check <<<"$(dpkg-deb -f "$window" Recommends)" ||
    fail "the window does not recommend the checker"

for deb in "$window" "$checker"; do
    # Every file lies under /usr and belongs to root; no test, benchmark or build file slipped in.
    listing=$(dpkg-deb -c "$deb")
    if grep -v ' root/root ' <<<"$listing" | grep -q .; then fail "files not owned by root"; fi
    if awk '{print $6}' <<<"$listing" | grep -v '^\./usr/' | grep -vx './' | grep -q .; then
        fail "files outside /usr"
    fi
    if awk '{print $6}' <<<"$listing" | grep -E 'test|bench|fuzz|\.a$|CMake' | grep -q .; then
        fail "build or test files in the package"
    fi
done
# No file is in both packages (both can be installed).
comm -12 <(dpkg-deb -c "$window" | awk '$1 !~ /^d/ {print $6}' | sort) \
    <(dpkg-deb -c "$checker" | awk '$1 !~ /^d/ {print $6}' | sort) | grep . &&
    fail "files in both packages"
# The checker's package holds the checker and nothing of the window's.
dpkg-deb -c "$checker" | awk '{print $6}' | grep -E 'bin/sitelark$|icons|applications' &&
    fail "the checker's package holds the window's files"

root=$scratch/root
dpkg-deb -x "$window" "$root"
dpkg-deb -x "$checker" "$root"
expected=(
    usr/bin/sitelark
    usr/bin/sitelark-desktop
    usr/share/applications/sitelark.desktop
    usr/share/metainfo/io.github.sitelark.sitelark.metainfo.xml
    usr/share/icons/hicolor/scalable/apps/sitelark.svg
    usr/share/icons/hicolor/16x16/apps/sitelark.png
    usr/share/icons/hicolor/48x48/apps/sitelark.png
    usr/share/icons/hicolor/256x256/apps/sitelark.png
    usr/share/man/man1/sitelark.1.gz
    usr/share/doc/sitelark/changelog.Debian.gz
    usr/share/doc/sitelark/copyright
    usr/bin/sitelark-check
    usr/share/man/man1/sitelark-check.1.gz
    usr/share/doc/sitelark-check/changelog.Debian.gz
    usr/share/doc/sitelark-check/copyright
)
for f in "${expected[@]}"; do
    [[ -f "$root/$f" ]] || fail "missing /$f"
done
for f in usr/bin/sitelark usr/bin/sitelark-desktop usr/bin/sitelark-check; do
    [[ -x "$root/$f" ]] || fail "/$f is not executable"
done
# The PNGs are the sizes their folders say.
for png in "$root"/usr/share/icons/hicolor/*x*/apps/sitelark.png; do
    size=$(basename "$(dirname "$(dirname "$png")")")
    # Width and height: the first two fields of the IHDR chunk, big-endian, from byte 16.
    read -r w0 w1 w2 w3 h0 h1 h2 h3 < <(od -An -tu1 -j16 -N8 "$png")
    dims=$(((w0 << 24 | w1 << 16 | w2 << 8 | w3)))x$(((h0 << 24 | h1 << 16 | h2 << 8 | h3)))
    [[ $dims == "$size" ]] || fail "$png is $dims, not $size"
done

# The desktop entry, the AppStream metadata and the man page as their own tools read them:
# any remark, even a hint, fails.
out=$(desktop-file-validate "$root/usr/share/applications/sitelark.desktop" 2>&1) ||
    fail "desktop-file-validate: $out"
[[ -z "$out" ]] || fail "desktop-file-validate: $out"
grep -qx 'Exec=sitelark-desktop' "$root/usr/share/applications/sitelark.desktop" ||
    fail "the desktop entry does not start sitelark-desktop"
appstreamcli validate --no-net --pedantic \
    "$root/usr/share/metainfo/io.github.sitelark.sitelark.metainfo.xml" >"$scratch/as.log" 2>&1 ||
    { cat "$scratch/as.log"; fail "appstreamcli validate"; }
for page in sitelark sitelark-check; do
    out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [[ -z "$out" ]] || fail "man page $page.1 warnings: $out"
done
# sitelark(1) points to the checker's page; the descriptions name the checker.
LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$root/usr/share/man/man1/sitelark.1.gz" 2>/dev/null |
    grep -q 'sitelark-check(1)' || fail "sitelark(1) does not point to sitelark-check(1)"
for deb in "$window" "$checker"; do
    dpkg-deb -f "$deb" Description | grep -q sitelark-check ||
        fail "$(basename "$deb")'s description does not mention sitelark-check"
done
grep -q '<binary>sitelark-check</binary>' \
    "$root/usr/share/metainfo/io.github.sitelark.sitelark.metainfo.xml" ||
    fail "the metadata does not name sitelark-check"
# The unpacked checker runs without a display.
"$root/usr/bin/sitelark-check" --version | grep -qx 'sitelark-check 1.0' ||
    fail "the unpacked sitelark-check does not run"

# Starts `command...` in `folder` with `env...` added to a small environment, and waits until
# `catalogue` exists while the program still runs; then it must still be running a moment later
# (it opened its window instead of failing after the catalogue), and is ended.
started_with_catalogue()
{
    local folder=$1 catalogue=$2
    shift 2
    (cd "$folder" && exec env -i PATH=/usr/bin:/bin HOME="$scratch/home" \
        QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$scratch/runtime" "$@") \
        >"$scratch/run.log" 2>&1 &
    local pid=$!
    pids+=("$pid")
    for ((i = 0; i < 240; i++)); do
        [[ -s "$catalogue" ]] && break
        kill -0 "$pid" 2>/dev/null || { cat "$scratch/run.log"; fail "$* ended early"; }
        sleep 0.5
    done
    [[ -s "$catalogue" ]] || fail "$* made no catalogue at $catalogue"
    sleep 2
    kill -0 "$pid" 2>/dev/null || { cat "$scratch/run.log"; fail "$* ended after its catalogue"; }
    kill "$pid"
    wait "$pid" || true
    echo "started: $* (catalogue $catalogue)"
}
mkdir -p "$scratch/home" "$scratch/runtime" "$scratch/terminal" "$scratch/elsewhere"
chmod 700 "$scratch/runtime"
# From a terminal: the catalogue is made in the folder the program starts in.
started_with_catalogue "$scratch/terminal" "$scratch/terminal/sitelark.db" "$root/usr/bin/sitelark"
# From the desktop entry: in the user's data folder, made when missing, wherever it starts.
started_with_catalogue "$scratch/elsewhere" "$scratch/data/sitelark/sitelark.db" \
    XDG_DATA_HOME="$scratch/data" "$root/usr/bin/sitelark-desktop"
started_with_catalogue "$scratch/elsewhere" "$scratch/home/.local/share/sitelark/sitelark.db" \
    "$root/usr/bin/sitelark-desktop"
# A relative XDG_DATA_HOME is not a data folder (XDG base directories): the default is used.
rm -rf "$scratch/home/.local"
started_with_catalogue "$scratch/elsewhere" "$scratch/home/.local/share/sitelark/sitelark.db" \
    XDG_DATA_HOME=relative "$root/usr/bin/sitelark-desktop"
[[ ! -e "$scratch/elsewhere/sitelark.db" ]] || fail "the desktop start made a catalogue in its folder"
[[ ! -e "$scratch/elsewhere/relative" ]] || fail "a relative XDG_DATA_HOME was used"
