#!/usr/bin/env bash
# Runs a test of メールで送る against the real mail programs, in a desktop of
# its own: a fresh home with the mailto handler set and its profile written
# as files, its own X server (Xvfb), session bus and accessibility bus (the
# mail program's own tree is read over it), in the ja_JP.UTF-8 locale.
#
#   mail_desktop_session.sh DESKTOP HANDLER ACCOUNT PROGRAM [ARGS...]
#
# DESKTOP:
#   gnome      XDG_CURRENT_DESKTOP=GNOME with xdg-desktop-portal and its GTK
#              backend running
#   other      LXQt: the portal only installed (the bus starts it on demand)
#   kde        KDE Plasma as its session names itself (XDG_CURRENT_DESKTOP=KDE,
#              KDE_SESSION_VERSION of the installed KDE tools): xdg-email
#              opens mailto: links with kde-open
#   xfce       XDG_CURRENT_DESKTOP=XFCE: xdg-email opens them with exo-open,
#              which starts Xfce's own choice (MailReader in helpers.rc, set
#              to the handler as the user sets it in Xfce's settings)
# HANDLER: thunderbird, evolution, claws (Claws Mail), kmail, geary, sylpheed
#          or firefox (Firefox ESR)
# ACCOUNT: account (one account on example.invalid servers, which nothing
#          reaches: the program neither fetches nor sends) or none.
# Fails, naming what is missing, when a part of it is not installed, and
# when a process the run started is still there after it.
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

desktop=$1 handler=$2 account=$3
shift 3
case "$desktop" in gnome | other | kde | xfce) ;; *) echo "unknown desktop: $desktop" >&2; exit 2 ;; esac
case "$account" in account | none) ;; *) echo "unknown account: $account" >&2; exit 2 ;; esac
# The handler's desktop entry, its name on the accessibility bus, its
# command; whether its compose window shows an attachment's size (size=1),
# and whether it opens one without an account (composes=1).
size=0 composes=0
case "$handler" in
  thunderbird) entry=thunderbird.desktop app=Thunderbird command=thunderbird size=1 ;;
  # Evolution 3.56 names itself on the accessibility bus by its application id.
  evolution)
    entry=org.gnome.Evolution.desktop app='evolution|org.gnome.Evolution' command=evolution
    size=1 composes=1
    ;;
  claws) entry=claws-mail.desktop app=claws-mail command=claws-mail size=1 ;;
  kmail) entry=org.kde.kmail2.desktop app='kmail|kmail2' command=kmail size=1 composes=1 ;;
  geary) entry=org.gnome.Geary.desktop app='geary|org.gnome.Geary' command=geary ;;
  sylpheed) entry=sylpheed.desktop app=sylpheed command=sylpheed size=1 ;;
  firefox) entry=firefox-esr.desktop app=Firefox command=firefox-esr ;;
  *) echo "unknown handler: $handler" >&2; exit 2 ;;
esac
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
command -v "$command" >/dev/null || missing+=("$command")
# On LXQt, xdg-utils 1.2 hands mailto: links to LXQt's own tool.
if [ "$desktop" = other ] && grep -q qtxdg-mat "$(command -v xdg-email || echo /dev/null)" &&
  ! command -v qtxdg-mat >/dev/null; then
  missing+=("qtxdg-mat (qtxdg-tools), through which xdg-email opens mailto: links on LXQt")
fi
if [ "$desktop" = kde ]; then
  # The major version of the KDE tools is the session's: kde-open5 for 5,
  # kde-open for 6.
  kde_version=$(dpkg-query -W -f='${Version}' kde-cli-tools 2>/dev/null |
    sed 's/^[0-9]*://; s/\..*//')
  case "$kde_version" in
    5) kde_open=kde-open5 ;;
    *) kde_open=kde-open ;;
  esac
  command -v "$kde_open" >/dev/null || missing+=("$kde_open (kde-cli-tools)")
fi
if [ "$desktop" = xfce ]; then
  command -v exo-open >/dev/null || missing+=("exo-open (exo-utils)")
  [ -f "/usr/share/xfce4/helpers/$command.desktop" ] ||
    missing+=("Xfce's helper entry for $command (xfce4-helpers)")
fi
if [ "$handler" = sylpheed ]; then
  for module in gail atk-bridge; do
    compgen -G "/usr/lib/*/gtk-2.0/modules/lib$module.so" >/dev/null ||
      missing+=("GTK 2's $module module (libgail-common, libatk-adaptor), which shows Sylpheed's tree")
  done
fi
if [ "$handler" = kmail ]; then
  command -v accountwizard >/dev/null ||
    missing+=("accountwizard, which KMail opens without an account")
  dpkg-query -W -f='${Status}' akonadi-backend-sqlite 2>/dev/null | grep -q 'ok installed' ||
    missing+=("akonadi-backend-sqlite, KMail's store for a test run as root")
fi
locale -a 2>/dev/null | grep -qix 'ja_JP\.utf-\?8' ||
  missing+=("the ja_JP.UTF-8 locale (package locales, generated by locale-gen)")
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
# The session's X server only: a caller's Wayland display would take the GTK
# programs' windows away from it.
unset WAYLAND_DISPLAY
export GSETTINGS_BACKEND=memory
# Gecko builds its accessibility tree only when asked to.
export GNOME_ACCESSIBILITY=1
export QT_QPA_PLATFORM=xcb
export KORVAT_DESKTOP=$desktop
# The locale a Japanese user has: the GTK programs show the attachment's name
# in it, and only in it.
unset LC_ALL LC_CTYPE LC_MESSAGES LANGUAGE
export LANG=ja_JP.UTF-8
# What the test reads of the mail program: its name on the accessibility bus,
# and the name its desktop entry gives it, which the hint line shows.
export MAIL_PROGRAM_APP=$app MAIL_PROGRAM_COMMAND=$command
export MAIL_PROGRAM_SHOWS_SIZE=$size MAIL_PROGRAM_COMPOSES_WITHOUT_ACCOUNT=$composes
MAIL_PROGRAM_NAME=$(sed -n 's/^Name=//p' "/usr/share/applications/$entry" | head -n 1)
# On Xfce, the name of Xfce's own entry for it, which it starts.
if [ "$desktop" = xfce ]; then
  MAIL_PROGRAM_NAME=$(sed -n 's/^Name=//p' "/usr/share/xfce4/helpers/$command.desktop" | head -n 1)
fi
export MAIL_PROGRAM_NAME
# Every process of the run carries this mark, also those the session bus
# starts on demand: none may be left once the run is over.
mark=korvat-mail-run-$$-$RANDOM
export KORVAT_MAIL_RUN=$mark
case "$desktop" in
  gnome) export XDG_CURRENT_DESKTOP=GNOME ;;
  other) export XDG_CURRENT_DESKTOP=LXQt ;;
  kde) export XDG_CURRENT_DESKTOP=KDE KDE_SESSION_VERSION=$kde_version KDE_FULL_SESSION=true ;;
  xfce)
    export XDG_CURRENT_DESKTOP=XFCE
    mkdir -p "$XDG_CONFIG_HOME/xfce4"
    printf 'MailReader=%s\n' "$command" >"$XDG_CONFIG_HOME/xfce4/helpers.rc"
    ;;
esac
# KMail's mail view (Qt WebEngine) will not start as root inside its sandbox.
[ "$(id -u)" -ne 0 ] || export QTWEBENGINE_DISABLE_SANDBOX=1
# The Qt programs (KMail) join the accessibility bus without asking it.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
# GTK 2 programs (Sylpheed) show their tree through these modules.
[ "$handler" != sylpheed ] || export GTK_MODULES=gail:atk-bridge

# The mail program's profile, written as its own settings files (no set-up
# wizard): one account on example.invalid that never connects, or none.
thunderbird_profile() {
  local profile=$HOME/.thunderbird/test.default
  mkdir -p "$profile"
  printf '%s\n' '[Profile0]' 'Name=test' 'IsRelative=1' 'Path=test.default' 'Default=1' '' \
    '[General]' 'StartWithLastProfile=1' 'Version=2' >"$HOME/.thunderbird/profiles.ini"
  # The profile of profiles.ini, not one of its own for this installation.
  export MOZ_LEGACY_PROFILES=1
  {
    echo 'user_pref("mailnews.start_page.enabled", false);'
    echo 'user_pref("mail.shell.checkDefaultClient", false);'
    echo 'user_pref("mail.rights.version", 1);'
    echo 'user_pref("datareporting.policy.dataSubmissionEnabled", false);'
    echo 'user_pref("app.update.enabled", false);'
  } >"$profile/user.js"
  [ "$account" = account ] || return 0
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
}

# Evolution's accounts are key files of evolution-data-server's registry:
# the account (POP, never refreshed), its identity and its SMTP transport.
evolution_profile() {
  [ "$account" = account ] || return 0
  local sources=$XDG_CONFIG_HOME/evolution/sources
  mkdir -p "$sources"
  cat >"$sources/korvat-account.source" <<'SOURCE'
[Data Source]
DisplayName=test@example.invalid
Enabled=true
Parent=

[Mail Account]
BackendName=pop
IdentityUid=korvat-identity
NeedsInitialSetup=false

[Authentication]
Host=pop.example.invalid
Port=110
User=test
Method=none

[Offline]
StaySynchronized=false

[Refresh]
Enabled=false
IntervalMinutes=60
SOURCE
  cat >"$sources/korvat-identity.source" <<'SOURCE'
[Data Source]
DisplayName=test@example.invalid
Enabled=true
Parent=korvat-account

[Mail Identity]
Address=test@example.invalid
Name=Korvat Test

[Mail Submission]
TransportUid=korvat-transport
SOURCE
  cat >"$sources/korvat-transport.source" <<'SOURCE'
[Data Source]
DisplayName=test@example.invalid
Enabled=true
Parent=korvat-account

[Mail Transport]
BackendName=smtp

[Authentication]
Host=smtp.example.invalid
Port=25
User=test
Method=none
SOURCE
}

# Claws Mail: the account, an MH mailbox for its folders, and no spell
# checker (in a locale without a dictionary it opens an error box).
claws_profile() {
  local claws=$HOME/.claws-mail
  mkdir -p "$claws"
  printf '%s\n' '[Common]' 'enable_aspell=0' >"$claws/clawsrc"
  [ "$account" = account ] || return 0
  mkdir -p "$HOME"/Mail/{inbox,sent,queue,trash,draft}
  printf '%s\n' '[Account: 1]' 'account_name=test@example.invalid' 'is_default=1' \
    'name=Korvat Test' 'address=test@example.invalid' 'protocol=0' \
    'receive_server=pop.example.invalid' 'smtp_server=smtp.example.invalid' 'user_id=test' \
    >"$claws/accountrc"
  cat >"$claws/folderlist.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<folderlist>
  <folder type="mh" name="Mailbox" path="Mail">
    <folderitem type="inbox" name="inbox" path="inbox" />
    <folderitem type="outbox" name="sent" path="sent" />
    <folderitem type="queue" name="queue" path="queue" />
    <folderitem type="trash" name="trash" path="trash" />
    <folderitem type="draft" name="draft" path="draft" />
  </folder>
</folderlist>
XML
}

# KMail: its first start done, and with an account one identity and one
# SMTP transport (its mail folders are Akonadi's, made on its first start).
# Without one, a fresh user's: no settings at all.
kmail_profile() {
  # Akonadi keeps its store in SQLite: MariaDB, its default, refuses to run
  # as root, as the tests may.
  mkdir -p "$XDG_CONFIG_HOME/akonadi"
  printf '%s\n' '[%General]' 'Driver=QSQLITE' >"$XDG_CONFIG_HOME/akonadi/akonadiserverrc"
  [ "$account" = account ] || return 0
  printf '%s\n' '[General]' 'first-start=false' >"$XDG_CONFIG_HOME/kmail2rc"
  printf '%s\n' '[General]' 'Default Identity=1001' '' '[Identity #0]' 'Identity=Korvat Test' \
    'Name=Korvat Test' 'Email Address=test@example.invalid' 'uoid=1001' 'Transport=1' \
    >"$XDG_CONFIG_HOME/emailidentities"
  printf '%s\n' '[General]' 'default-transport=1' '' '[Transport 1]' 'id=1' \
    'name=smtp.example.invalid' 'host=smtp.example.invalid' 'port=25' 'type=SMTP' \
    'user=test' 'requiresAuthentication=false' >"$XDG_CONFIG_HOME/mailtransports"
}

# Geary: one IMAP account on example.invalid; it never reaches the servers
# and needs no keyring for that.
geary_profile() {
  [ "$account" = account ] || return 0
  local folder=$XDG_CONFIG_HOME/geary/account_01
  mkdir -p "$folder"
  printf '%s\n' '[Metadata]' 'version=1' '' '[Account]' \
    'sender_mailboxes=Korvat Test <test@example.invalid>;' 'service_provider=other' \
    'save_sent=true' '' '[Incoming]' 'protocol=imap' 'host=imap.example.invalid' 'port=993' \
    'transport_security=transport' 'login=test' 'credentials=custom' '' '[Outgoing]' \
    'protocol=smtp' 'host=smtp.example.invalid' 'port=587' 'transport_security=start-tls' \
    'credentials=use-incoming' >"$folder/geary.ini"
}

# Sylpheed: its files are like Claws Mail's, in a folder of their own.
sylpheed_profile() {
  local sylpheed=$HOME/.sylpheed-2.0
  mkdir -p "$sylpheed"
  printf '%s\n' '[Common]' 'enable_aspell=0' 'auto_update_check=0' 'check_on_startup=0' \
    >"$sylpheed/sylpheedrc"
  [ "$account" = account ] || return 0
  mkdir -p "$HOME"/Mail/{inbox,sent,queue,trash,draft,junk}
  printf '%s\n' '[Account: 1]' 'account_name=test@example.invalid' 'is_default=1' \
    'name=Korvat Test' 'address=test@example.invalid' 'protocol=0' \
    'receive_server=pop.example.invalid' 'smtp_server=smtp.example.invalid' 'user_id=test' \
    >"$sylpheed/accountrc"
  cat >"$sylpheed/folderlist.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<folderlist>
  <folder type="mh" name="Mailbox" path="Mail">
    <folderitem type="inbox" name="inbox" path="inbox" />
    <folderitem type="outbox" name="sent" path="sent" />
    <folderitem type="queue" name="queue" path="queue" />
    <folderitem type="trash" name="trash" path="trash" />
    <folderitem type="draft" name="draft" path="draft" />
    <folderitem type="junk" name="junk" path="junk" />
  </folder>
</folderlist>
XML
}

case "$handler" in
  kmail) kmail_profile ;;
  geary) geary_profile ;;
  sylpheed) sylpheed_profile ;;
  thunderbird) thunderbird_profile ;;
  evolution) evolution_profile ;;
  claws) claws_profile ;;
esac
# The mailto handler, where every desktop's tools look for the user's
# choice (xdg-mime sets it through a desktop's own tool on some desktops and
# releases, which need not be installed).
printf '[Default Applications]\nx-scheme-handler/mailto=%s\n' "$entry" \
  >"$XDG_CONFIG_HOME/mimeapps.list"

export COMPOSE_WINDOWS_READER=$here/compose_windows.py
status=0
xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- bash "$0" --inside "$@" || status=$?
export -n KORVAT_MAIL_RUN  # the checks below are not the run's

# Nothing the run started may outlive it: the mail program, its helpers, the
# services the bus started for it. Those left end once their bus and X
# server have gone; wait for that, up to a limit.
left() {
  grep -lzx "KORVAT_MAIL_RUN=$mark" /proc/[0-9]*/environ 2>/dev/null |
    sed 's#^/proc/\([0-9]*\)/environ#\1#' || true
}
for _ in $(seq 100); do
  [ -z "$(left)" ] && break
  sleep 0.1
done
remaining=$(left)
if [ -n "$remaining" ]; then
  echo "still running after the run:" >&2
  for pid in $remaining; do echo "  $pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)" >&2; done
  for pid in $remaining; do kill -KILL "$pid" 2>/dev/null || true; done
  [ "$status" -ne 0 ] || status=1
fi
exit $status
