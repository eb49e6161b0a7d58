#!/usr/bin/env bash
# Makes the Debian package of a build with CPack, unpacks it into a scratch
# root and runs the tool from there: it finds both libraries in the package's
# tree, reads and writes files, and its manual page reads. The package must
# declare its dependencies on the Debian packages the libraries link.
# Usage: debian_package.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$1 work=$2
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
debs=("$work"/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "cpack made no single package: ${debs[*]}"
deb=${debs[0]}

depends=$(dpkg-deb -f "$deb" Depends)
for library in libsndfile1 libportaudio2 libsoxr0; do
  [[ $depends == *"$library"* ]] || fail "Depends lacks $library: $depends"
done

root=$work/root
dpkg -x "$deb" "$root"
for file in usr/bin/orvamix usr/lib/liborva.so.2 usr/lib/liborvamix.so.2 usr/include/orvamix.h usr/include/orva.h \
            usr/include/orva-addon.h usr/include/mp_region.h usr/share/man/man1/orvamix.1 \
            usr/lib/cmake/orvamix/orvamixConfig.cmake usr/lib/pkgconfig/orvamix.pc; do
  [[ -e $root/$file ]] || fail "the package lacks /$file"
done

export LD_LIBRARY_PATH=
"$root/usr/bin/orvamix" demo --quiet -o "$work/demo.wav" || fail "the unpacked tool could not render the demo"
info=$("$root/usr/bin/orvamix" info "$work/demo.wav") || fail "the unpacked tool could not read its own output"
[[ $info == *"48000"* || $info == *"44100"* ]] || fail "info printed: $info"
loaded=$(ldd "$root/usr/bin/orvamix")
[[ $loaded == *"liborvamix.so.2 => $root/usr/bin/../lib/liborvamix.so.2"* ]] || fail "not the package's library: $loaded"

page=$(MANWIDTH=80 man -M "$root/usr/share/man" -P cat orvamix 2>&1) || fail "man orvamix: $page"
[[ $page == *"EXIT STATUS"* && $page == *"--speed"* ]] || fail "the manual page reads: $page"
rm -rf "$work"
