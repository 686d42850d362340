#!/usr/bin/env bash
# Installs everything the build, the program and the tests need, then the front end's npm modules.
# Non-interactive and idempotent; run as root or through sudo.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

if [ "$(id -u)" -ne 0 ]; then
  exec sudo -E bash "$0" "$@"
fi
export DEBIAN_FRONTEND=noninteractive

packages=(
  # build
  cmake ninja-build g++ binutils pkg-config git ca-certificates
  nlohmann-json3-dev libssl-dev libargon2-dev zlib1g-dev libssh-dev
  freerdp2-dev libwinpr2-dev libcurl4-openssl-dev liblz4-dev libpng-dev
  libbrotli-dev libsecret-1-dev libasio-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev libicu-dev
  clang libclang-rt-14-dev
  # program
  xdg-utils desktop-file-utils freerdp2-x11
  # test peers and tools
  openssh-server openssh-client putty-tools openssl csh freerdp2-shadow-x11 winpr-utils
  xvfb xauth openbox x11-utils x11-xserver-utils xdotool xclip imagemagick
  webkit2gtk-driver chromium gnome-keyring dbus dbus-x11 libsecret-tools
  openssl
  python3 python3-cryptography python3-argon2
  zsh busybox nano sudo tmux
  curl dash util-linux passwd
  fonts-dejavu-core fonts-noto-core
  # keys and pixels of the window tests (XTEST, XShm)
  libxtst-dev libxext-dev
  # for the benchmark only (bench/terminal_window_bench): native terminals to compare with
  xterm stterm
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  # Installing openssh-server must not start the system's sshd.
  made_policy=0
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
    chmod 755 /usr/sbin/policy-rc.d
    made_policy=1
  fi
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
  [ "$made_policy" = 1 ] && rm -f /usr/sbin/policy-rc.d
fi

if ! command -v node >/dev/null 2>&1; then
  apt-get install -y -q --no-install-recommends nodejs npm
fi

mkdir -p /run/sshd

if [ -f "$here/frontend/package-lock.json" ]; then
  owner="${SUDO_USER:-root}"
  if [ "$owner" != root ]; then
    sudo -u "$owner" -H bash -c "cd '$here/frontend' && npm ci --no-audit --no-fund"
  else
    (cd "$here/frontend" && npm ci --no-audit --no-fund)
  fi
fi
