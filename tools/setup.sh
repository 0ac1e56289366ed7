#!/usr/bin/env bash
# Installs the Debian 12 packages that pondle needs to build, run and test, when missing.
set -eu

packages=(
  cmake ninja-build g++ pkg-config
  libsdl2-dev libsdl2-image-dev libfreetype-dev libicu-dev libvorbis-dev libzip-dev
  libcurl4-openssl-dev libimgui-dev libgtest-dev libbenchmark-dev
  gcc-mingw-w64-i686 binutils-mingw-w64-i686 gcc-multilib
  xvfb xauth xdotool libgl1-mesa-dri fonts-dejavu-core
  clang libclang-rt-14-dev
  python3 openssl
)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
