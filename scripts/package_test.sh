#!/usr/bin/env bash
# Builds the Debian package in a build folder, shows it, installs it with
# apt-get, runs the installed programs from a scratch home and removes it
# again. Needs root: it changes the system's packages. Usage:
# package_test.sh BUILD
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$(dirname "$0")/..")
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || fail "the package test installs a package: run it as root"

rm -f "$build"/daselvideo_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/daselvideo_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  fail "cpack made no single package: ${debs[*]}"
fi
deb=${debs[0]}
dpkg-deb -I "$deb"
dpkg-deb -c "$deb"

# Debian's own checker: any error (E:) or warning (W:) fails; the notes it
# prints at the info and pedantic levels are shown. A tag that is wrong for
# this package goes, with its reason, into packaging/lintian-overrides.
command -v lintian >/dev/null || fail "lintian is not installed (Debian: scripts/install-deps.sh)"
report=$(lintian --fail-on none --display-info --pedantic "$deb" 2>&1) ||
  fail "lintian did not run: $report"
echo "$report"
! grep -E '^[EW]: ' <<<"$report" >/dev/null || fail "lintian reports errors or warnings"

depends=$(dpkg-deb -f "$deb" Depends)
# A library renamed for 64-bit time (Debian 13: libqt6core6t64) counts under
# either name.
for need in fonts-ipafont-mincho \
  libc6 libstdc++6 libfreetype6 libfontconfig1 libqt6widgets6 libqt6multimedia6; do
  [[ ", $depends," == *", $need"[\ ,]* || ", $depends," == *", ${need}t64"[\ ,]* ]] ||
    fail "Depends lacks $need: $depends"
done
# Built with this release's libraries, named for it in its version
# (1.0-1~deb13u1 on Debian 13).
release=$(. /etc/os-release && echo "${VERSION_ID:-}")
version=$(dpkg-deb -f "$deb" Version)
if [ -n "$release" ]; then
  [[ "$version" == *"~deb${release%%.*}u"[0-9]* ]] ||
    fail "version $version does not name Debian ${release%%.*}"
fi
# WebP and TIFF faces.
recommends=$(dpkg-deb -f "$deb" Recommends)
[[ ", $recommends," == *", qt6-image-formats-plugins"[\ ,]* ]] ||
  fail "Recommends lacks qt6-image-formats-plugins: $recommends"

# The files (not the folders) the package holds, as installed paths.
mapfile -t files < <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }')
[ ${#files[@]} -gt 0 ] || fail "the package holds no files"

# Whatever happens below, the package does not stay on the machine.
trap 'apt-get remove -y daselvideo >/dev/null 2>&1 || true' EXIT
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$deb"
for file in "${files[@]}"; do [ -e "$file" ] || fail "$file is not installed"; done
[ "$(command -v daselvideo)" = /usr/bin/daselvideo ] || fail "daselvideo is not on PATH"

DASEL_INSTALLED_PREFIX=/usr bash "$source/packaging/tests/installed_test.sh" "$build" "$source" 1

DEBIAN_FRONTEND=noninteractive apt-get remove -y daselvideo
trap - EXIT
for file in "${files[@]}"; do [ ! -e "$file" ] || fail "$file is left after removal"; done
status=$(dpkg-query -W -f='${Status}' daselvideo 2>/dev/null || true)
[ "$status" != "install ok installed" ] || fail "daselvideo is still installed"
echo "Debian package: built, installed, run and removed cleanly"
