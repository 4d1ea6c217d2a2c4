#!/usr/bin/env bash
# Runs a test of メールで送る against the real mail programs, in a desktop of
# its own: a fresh home with the mailto handler set, its own X server
# (Xvfb), session bus and accessibility bus (Thunderbird's own tree is read
# over it).
#
#   mail_desktop_session.sh DESKTOP PROGRAM [ARGS...]
#
# DESKTOP:
#   gnome      XDG_CURRENT_DESKTOP=GNOME with xdg-desktop-portal and its GTK
#              backend running; Thunderbird with one account the handler
#   other      LXQt: the portal only installed (the bus starts it on demand);
#              Thunderbird with one account the handler
#   noaccount  as other, Thunderbird without an account
#   browser    as other, Firefox ESR the handler
# Fails, naming what is missing, when a part of it is not installed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)

# Inside the session: the accessibility bus (programs join it only once it
# is there), the portal where the desktop runs it, then the test.
if [ "${1:-}" = "--inside" ]; then
  shift
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
    >/dev/null
  pids=()
  trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT
  if [ "$KORVAT_DESKTOP" = gnome ]; then
    /usr/libexec/xdg-desktop-portal-gtk --replace >/dev/null 2>&1 &
    pids+=($!)
    /usr/libexec/xdg-desktop-portal --replace >/dev/null 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
      if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
          org.freedesktop.DBus.NameHasOwner string:org.freedesktop.portal.Desktop 2>/dev/null |
          grep -q 'boolean true'; then
        break
      fi
      sleep 0.1
    done
  fi
  "$@"
  exit $?
fi

desktop=$1
shift
missing=()
command -v xvfb-run >/dev/null || missing+=("xvfb-run (xvfb)")
command -v dbus-run-session >/dev/null || missing+=("dbus-run-session (dbus-daemon)")
command -v dbus-send >/dev/null || missing+=("dbus-send (dbus-bin)")
command -v xdg-email >/dev/null || missing+=("xdg-email (xdg-utils)")
command -v xdotool >/dev/null || missing+=("xdotool")
[ -x /usr/libexec/at-spi-bus-launcher ] || missing+=("at-spi-bus-launcher (at-spi2-core)")
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || missing+=("pyatspi (python3-pyatspi)")
[ -x /usr/libexec/xdg-desktop-portal ] || missing+=("xdg-desktop-portal")
[ -x /usr/libexec/xdg-desktop-portal-gtk ] || missing+=("xdg-desktop-portal-gtk")
case "$desktop" in
  browser) command -v firefox-esr >/dev/null || missing+=("firefox-esr") ;;
  gnome | other | noaccount) command -v thunderbird >/dev/null || missing+=("thunderbird") ;;
  *) echo "unknown desktop: $desktop" >&2; exit 2 ;;
esac
if [ ${#missing[@]} -ne 0 ]; then
  echo "missing for this test: ${missing[*]} (scripts/install-deps.sh installs them)" >&2
  exit 1
fi

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
export XDG_CACHE_HOME=$home/.cache XDG_RUNTIME_DIR=$home/runtime
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
unset XDG_DATA_DIRS XDG_CONFIG_DIRS MAILER BROWSER KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
export GSETTINGS_BACKEND=memory
# Gecko builds its accessibility tree only when asked to.
export GNOME_ACCESSIBILITY=1
export QT_QPA_PLATFORM=xcb
export KORVAT_DESKTOP=$desktop
if [ "$desktop" = gnome ]; then
  export XDG_CURRENT_DESKTOP=GNOME
else
  export XDG_CURRENT_DESKTOP=LXQt
fi

# Thunderbird's profile: one account on example.invalid that never connects,
# or none at all.
profile=$HOME/.thunderbird/test.default
mkdir -p "$profile"
cat >"$HOME/.thunderbird/profiles.ini" <<'INI'
[Profile0]
Name=test
IsRelative=1
Path=test.default
Default=1

[General]
StartWithLastProfile=1
Version=2
INI
# The profile of profiles.ini, not one of its own for this installation.
export MOZ_LEGACY_PROFILES=1
{
  echo 'user_pref("mailnews.start_page.enabled", false);'
  echo 'user_pref("mail.shell.checkDefaultClient", false);'
  echo 'user_pref("mail.rights.version", 1);'
  echo 'user_pref("datareporting.policy.dataSubmissionEnabled", false);'
  echo 'user_pref("app.update.enabled", false);'
} >"$profile/user.js"
if [ "$desktop" != noaccount ]; then
  cat >>"$profile/user.js" <<'PREFS'
user_pref("mail.accountmanager.accounts", "account1");
user_pref("mail.accountmanager.defaultaccount", "account1");
user_pref("mail.account.account1.identities", "id1");
user_pref("mail.account.account1.server", "server1");
user_pref("mail.identity.id1.fullName", "Korvat Test");
user_pref("mail.identity.id1.useremail", "test@example.invalid");
user_pref("mail.identity.id1.smtpServer", "smtp1");
user_pref("mail.identity.id1.valid", true);
user_pref("mail.server.server1.type", "pop3");
user_pref("mail.server.server1.hostname", "pop.example.invalid");
user_pref("mail.server.server1.userName", "test");
user_pref("mail.server.server1.name", "test@example.invalid");
user_pref("mail.server.server1.login_at_startup", false);
user_pref("mail.server.server1.check_new_mail", false);
user_pref("mail.server.server1.download_on_biff", false);
user_pref("mail.smtpservers", "smtp1");
user_pref("mail.smtp.defaultserver", "smtp1");
user_pref("mail.smtpserver.smtp1.hostname", "smtp.example.invalid");
user_pref("mail.smtpserver.smtp1.username", "test");
PREFS
fi

# The mailto handler, where every desktop's tools look for the user's
# choice (xdg-mime sets it through a desktop's own tool on some desktops and
# releases, which need not be installed).
if [ "$desktop" = browser ]; then
  handler=firefox-esr.desktop
else
  handler=thunderbird.desktop
fi
printf '[Default Applications]\nx-scheme-handler/mailto=%s\n' "$handler" \
  >"$XDG_CONFIG_HOME/mimeapps.list"

export COMPOSE_WINDOWS_READER=$here/compose_windows.py
status=0
xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- bash "$0" --inside "$@" || status=$?
exit $status
