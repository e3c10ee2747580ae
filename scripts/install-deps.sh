#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Vorlane needs.
# Quiet when everything is present already.
set -euo pipefail

PACKAGES=(
  # build
  cmake g++ make pkg-config qt6-base-dev qt6-base-dev-tools nlohmann-json3-dev
  libre-dev librem-dev libpulse-dev libasound2-dev libspeexdsp-dev libsodium-dev libsecret-1-dev libssl-dev
  libgtest-dev libgmock-dev libgsm1-dev libspeex-dev
  # run: fonts for the Chinese texts and emoji, sound through ALSA/PulseAudio
  fonts-wqy-microhei fonts-noto-color-emoji libasound2-plugins
  # run: Qt's own Chinese texts for its standard dialogs ("是"/"否")
  qt6-translations-l10n
  # tests: real peers and tools
  kamailio kamailio-tls-modules baresip-core sip-tester coturn pulseaudio pulseaudio-utils
  openssl iproute2 util-linux python3 clang libclang-rt-14-dev procps
  # tests: a real Secret Service on a private session bus
  gnome-keyring libsecret-tools dbus
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
