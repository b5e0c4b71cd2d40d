#!/usr/bin/env bash
# The Debian packages built from this build (scripts/package) into a folder that package.sh
# installs from: the program's package and the simulated devices', of this version (v1) and of a
# higher one (v2); their contents as a desk needs them, free of lintian errors, their dependencies
# met by apt on this system.
set -euo pipefail
src=$1   # the source tree
build=$2 # the build the packages are made from
debs=$3  # the folder the packages go to (emptied first)

if [ "$(id -u)" != 0 ]; then echo "skipped: installing into a root with dpkg needs root"; exit 77; fi
if ! command -v dpkg-deb >/dev/null; then echo "skipped: no dpkg-deb here"; exit 77; fi
for tool in dpkg-shlibdeps lintian; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/setup-deps installs it)"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  for f in "$work"/*.log; do [ -s "$f" ] && { echo "--- $f"; tail -n 20 "$f"; }; done; exit 1; }
rm -rf "$debs"
mkdir -p "$debs"

# ---- build, lint, resolve ----
export TESSARO_BUILD_DIR=$build
"$src/scripts/package" --no-build "$debs/v1" >/dev/null || fail "scripts/package"
program_deb=$(ls "$debs"/v1/tessaro_*_amd64.deb)
sim_deb=$(ls "$debs"/v1/tessaro-simdevices_*_amd64.deb)
version=$(dpkg-deb -f "$program_deb" Version)
[[ $(dpkg-deb -f "$sim_deb" Depends) == "tessaro (= $version)"* ]] || fail "simdevices: $(dpkg-deb -f "$sim_deb" Depends)"
contents=$(dpkg-deb -c "$program_deb")
for f in ./opt/tessaro/Tessaro ./opt/tessaro/libLumeno.so ./opt/tessaro/libVekIDCardAPI.so ./opt/tessaro/tessaro-dbinit \
  ./opt/tessaro/dodarar.edi ./usr/share/applications/tessaro.desktop ./usr/share/man/man1/tessaro-dbinit.1.gz \
  ./usr/share/man/man1/tessaro-central.1.gz ./usr/share/icons/hicolor/16x16/apps/tessaro.png \
  ./usr/share/icons/hicolor/256x256/apps/tessaro.png "./usr/bin/tessaro -> /opt/tessaro/Tessaro"; do
  grep -qF " $f" <<<"$contents" || fail "the program package lacks $f"
done
grep -q simdevice <<<"$contents" && fail "the program package holds the simulated devices"
lintian --fail-on error "$program_deb" "$sim_deb" >"$work/lintian.log" 2>&1 || fail "lintian: $(cat "$work/lintian.log")"
apt-get install -s "$program_deb" "$sim_deb" >"$work/apt.log" 2>&1 || fail "apt cannot install the packages"
grep -q "^Inst tessaro " "$work/apt.log" || fail "apt would not install tessaro"
echo "ok: tessaro $version and tessaro-simdevices built, lintian clean of errors, their dependencies met"

TESSARO_PACKAGE_VERSION="$version.1" "$src/scripts/package" --no-build "$debs/v2" >/dev/null || fail "scripts/package (v2)"
echo "package builds: 1 passed, 0 failed"
