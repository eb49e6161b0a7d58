#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing.
# Usage: scripts/deps.sh [build|bench|docs]   (bench adds the peer resamplers
# and sox, which the tool's benchmark compares against; docs Doxygen for the
# API reference)
# dpkg-dev and file let CPack make the Debian package and work out its
# dependencies; man-db reads the manual page in the tests.
set -euo pipefail
packages=(build-essential cmake pkg-config libsndfile1-dev portaudio19-dev libsoxr-dev libgtest-dev libcli11-dev
          alsa-utils dpkg-dev file man-db)
case "${1:-build}" in
  bench) packages+=(libbenchmark-dev libsamplerate0-dev libspeexdsp-dev libzita-resampler-dev sox) ;;
  docs) packages+=(doxygen) ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}" >&2
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
