#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need.
# Runs as root, or through sudo for another user. Installs only what is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git hyperfine time jq ccache
  libfreetype-dev libgtest-dev libgmock-dev
  fontconfig fonts-ipafont-mincho fonts-ipafont-gothic fonts-noto-cjk fonts-dejavu-core
  qt6-base-dev qt6-multimedia-dev libqt6multimedia6
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  clang libclang-rt-14-dev clang-format
  ffmpeg gstreamer1.0-tools xvfb xauth xdotool vpx-tools
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
  libfontconfig-dev qt6-translations-l10n qt6-image-formats-plugins
  libgl1-mesa-dri libglx-mesa0 libegl-mesa0 libegl1 libgl1 x11-utils libxcb1-dev
  pulseaudio pulseaudio-utils
  desktop-file-utils appstream dpkg-dev file man-db lintian
  chromium firefox-esr
  at-spi2-core dbus-daemon dbus-bin python3 python3-pyatspi gir1.2-atspi-2.0 orca
  ibus ibus-mozc mozc-server xdotool util-linux procps
  libglib2.0-bin dconf-service dconf-gsettings-backend
  xdg-utils
  thunderbird firefox-esr xdg-desktop-portal xdg-desktop-portal-gtk
)
# The other mail programs tried as the mailto handler, and the locales.
packages+=(evolution claws-mail locales)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
else
  sudo=(sudo)
fi
if [ ${#missing[@]} -eq 0 ]; then
  echo "All needed packages are installed."
else
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The mail programs' tests: Evolution and Claws Mail as the mailto handler,
# in the Japanese locale a Japanese user has (without it the GTK programs
# show the attachment's Japanese name as underscores).
if ! locale -a 2>/dev/null | grep -qix 'ja_JP\.utf-\?8'; then
  echo "Generating the ja_JP.UTF-8 locale"
  "${sudo[@]}" sed -i 's/^# *\(ja_JP\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^ja_JP\.UTF-8 UTF-8' /etc/locale.gen ||
    echo 'ja_JP.UTF-8 UTF-8' | "${sudo[@]}" tee -a /etc/locale.gen >/dev/null
  "${sudo[@]}" locale-gen
fi
