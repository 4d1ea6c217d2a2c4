#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, on
# Debian 12 and 13 alike. Runs as root, or through sudo for another user.
# Installs only what is missing. A package whose name changes between
# releases is chosen by what this system's package lists offer.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git hyperfine time jq ccache
  libfreetype-dev libgtest-dev libgmock-dev
  fontconfig fonts-ipafont-mincho fonts-ipafont-gothic fonts-noto-cjk fonts-dejavu-core
  qt6-base-dev qt6-multimedia-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  clang clang-format
  ffmpeg gstreamer1.0-tools xvfb xauth xdotool vpx-tools
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
  libfontconfig-dev qt6-translations-l10n qt6-image-formats-plugins
  libgl1-mesa-dri libglx-mesa0 libegl-mesa0 libegl1 libgl1 x11-utils libxcb1-dev
  pulseaudio pulseaudio-utils
  desktop-file-utils appstream dpkg-dev file man-db lintian
  chromium firefox-esr
  at-spi2-core dbus-daemon dbus-bin python3 python3-pyatspi gir1.2-atspi-2.0 orca
  ibus ibus-mozc mozc-server util-linux procps iproute2 debootstrap
  libglib2.0-bin dconf-service dconf-gsettings-backend
  xdg-utils
  thunderbird evolution claws-mail xdg-desktop-portal xdg-desktop-portal-gtk
  locales
  # xdg-utils 1.2 opens mailto: links on LXQt through LXQt's own tool, qtxdg-mat.
  qtxdg-tools
  # More mail programs, each a desktop's own: Sylpheed (its GTK 2
  # accessibility modules: gail with atk-bridge), and the tools through which
  # Xfce (exo-open with Xfce's helper entries) opens mailto: links.
  sylpheed libgail-common libatk-adaptor
  exo-utils xfce4-helpers
  # What a Debian desktop has besides, so that the tests prove themselves on
  # such a machine: the session bus started for an X display (dbus-x11), Qt's
  # Wayland platform, GNOME's portal backend, and PipeWire's PulseAudio
  # server beside PulseAudio (neither release makes them conflict). The
  # tests choose their platform, bus and sound server themselves.
  dbus-x11 qt6-wayland xdg-desktop-portal-gnome pipewire-pulse
  # PipeWire's session manager, which links a program's sound to the sink:
  # the sound test plays through PipeWire as a desktop runs it.
  wireplumber
  # GNOME's compositor, headless, for the dialog natively on Wayland.
  mutter
  # A KDE Plasma session on Wayland: headless KWin with XWayland, and
  # plasmashell with its panel (its desktop shell is in plasma-desktop);
  # GTK 3 for Python, the tests' launcher that asks KWin for an activation
  # id.
  kwin-wayland plasma-workspace plasma-desktop python3-gi gir1.2-gtk-3.0
  # The GNOME session itself, headless: the shell with its top bar and
  # XWayland, and its screen cast read through PipeWire (with the session
  # manager above) and GStreamer's PipeWire source.
  gnome-shell xwayland gstreamer1.0-pipewire
)
# The Japanese locale a Japanese user has, which the mail programs' tests run
# in: without it the GTK programs show an attachment's Japanese name as
# underscores.
locale_name=ja_JP.UTF-8

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
else
  sudo=(sudo)
fi

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# The clang runtime (sanitizers, libFuzzer) comes in a package named after
# clang's major version (libclang-rt-14-dev, libclang-rt-19-dev): the one of
# the clang that is installed, else of the one the release would install.
clang_runtime() {
  local major=
  if command -v clang >/dev/null; then
    major=$(clang -dumpversion | cut -d. -f1)
  else
    major=$(apt-cache depends clang 2>/dev/null |
            sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1)
  fi
  [ -n "$major" ] && echo "libclang-rt-$major-dev"
}

runtime=$(clang_runtime || true)
if [ -z "$runtime" ] || ! installed clang; then
  # A fresh system knows no packages yet: read the lists, then ask again.
  "${sudo[@]}" apt-get update
  runtime=$(clang_runtime || true)
  [ -n "$runtime" ] || { echo "install-deps.sh: apt offers no clang package" >&2; exit 1; }
  updated=1
fi
packages+=("$runtime")
# Plasma 5's own programs run on Wayland only with Qt 5's Wayland platform;
# Plasma 6 is a Qt 6 program.
if apt-cache depends plasma-workspace 2>/dev/null | grep -q 'Depends: libqt5core5'; then
  packages+=(qtwayland5)
fi
# kscreen-doctor, which sets the output's scale in the KWin session's tests:
# libkf5screen-bin in Plasma 5, libkscreen-bin in Plasma 6.
if apt-cache show libkscreen-bin >/dev/null 2>&1; then
  packages+=(libkscreen-bin)
else
  packages+=(libkf5screen-bin)
fi

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "All needed packages are installed."
else
  echo "Installing: ${missing[*]}"
  [ -n "${updated:-}" ] || "${sudo[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

if ! locale -a 2>/dev/null | grep -qix 'ja_JP\.utf-\?8'; then
  echo "Generating the locale $locale_name"
  # Listed in /etc/locale.gen, so that a later locale-gen keeps it.
  "${sudo[@]}" sed -i "s/^# *\($locale_name UTF-8\)/\1/" /etc/locale.gen
  grep -qx "$locale_name UTF-8" /etc/locale.gen ||
    echo "$locale_name UTF-8" | "${sudo[@]}" tee -a /etc/locale.gen >/dev/null
  "${sudo[@]}" locale-gen
fi
