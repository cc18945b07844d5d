#!/usr/bin/env bash
# Installs everything the updater needs to build, run its tests and its demo,
# from Debian's packages. Safe to run again: packages already there are skipped.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config git
  # libraries
  qt6-base-dev qt6-base-dev-tools libgl-dev libvulkan-dev
  libcurl4-openssl-dev libarchive-dev
  fonts-roboto-unhinted ca-certificates
  # tests, the local release server and the demo
  libgtest-dev python3 openssl xvfb xauth
  # benchmarks compare against these
  curl libarchive-tools unzip zip time nginx-light
  # the demo: a virtual display when there is none, and a screenshot of it
  x11-apps netpbm
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
