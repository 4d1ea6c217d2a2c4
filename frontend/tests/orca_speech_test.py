#!/usr/bin/python3
"""The dialog heard through Orca, driven by the keyboard alone.

Runs inside desktop_session.sh (its own X server, session bus and
accessibility bus). Starts Debian's orca with a fresh home and a debug log,
starts korvatmail in a copy of its workspace, presses keys with xdotool as a
blind user would, and checks what Orca says: every `SPEECH OUTPUT:` line of
its debug log, which it writes also when no speech synthesiser works.

Usage: orca_speech_test.py KORVATMAIL WORKSPACE
Exits 0 when every step was heard, 1 naming the first step that was not.
"""
import json
import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import tty

TITLE = "Dasel Video Maker"
# How long one step may take to be heard.
STEP_SECONDS = 20
BEGUN = time.monotonic()


class Failure(Exception):
    pass


# What Orca calls a role in its language: the role's name as this release's
# AT-SPI names it ("push button" on Debian 12, "button" on Debian 13), and
# that name translated, as Orca translates it (through ATK, or AT-SPI where
# it translates role names itself). Asked in a process with Orca's locale.
ROLE_WORDS = r"""
import json, locale, sys
locale.setlocale(locale.LC_ALL, "")
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi
try:
    gi.require_version("Atk", "1.0")
    from gi.repository import Atk
except (ImportError, ValueError):
    Atk = None
words = {}
for role in sys.argv[1:]:
    value = getattr(Atspi.Role, role)
    name = Atspi.role_get_name(value)
    found = {name}
    if Atk is not None:
        found.add(Atk.role_get_localized_name(Atk.role_for_name(name)))
    if hasattr(Atspi, "role_get_localized_name"):
        found.add(Atspi.role_get_localized_name(value))
    words[role] = sorted(w for w in found if w)
print(json.dumps(words))
"""


def role_words(env, roles):
    """The words Orca may use for each of roles (AT-SPI role names such as
    PUSH_BUTTON), as a regular expression for each."""
    out = subprocess.run(["/usr/bin/python3", "-c", ROLE_WORDS, *roles], env=env, check=True,
                         capture_output=True, text=True).stdout
    words = json.loads(out)
    return {role: "(?:" + "|".join(re.escape(w) for w in words[role]) + ")" for role in roles}


class Orca:
    """Orca on this session, and what it has said.

    Its debug log goes to a pseudo-terminal that this test reads: Orca writes
    the log through Python's buffered file, which holds the last lines back
    until it has a block to write when it is a plain file, and passes each
    line on at once when it is a terminal.
    """

    def __init__(self, home, env):
        master, slave = pty.openpty()
        tty.setraw(slave)
        self.master, self.slave = master, slave
        self.copy = os.path.join(home, "orca-debug.log")
        self.text = ""
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        self.process = subprocess.Popen(
            ["orca", "--replace", "--debug-file=" + os.ttyname(slave)],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(home, "orca.err"), "w"))
        self.heard = 0  # the utterances already matched
        self.wait_for(r"Screen reader on", "Orca to start", 2 * STEP_SECONDS)

    def _read(self):
        with open(self.copy, "w", encoding="utf-8") as copy:
            while True:
                try:
                    data = os.read(self.master, 65536)
                except OSError:
                    return
                if not data:
                    return
                chunk = data.decode("utf-8", errors="replace")
                copy.write(chunk)
                with self.lock:
                    self.text += chunk

    def wait_for_log(self, pattern, step, seconds=STEP_SECONDS):
        """Waits until the debug log shows pattern anywhere."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            with self.lock:
                if re.search(pattern, self.text):
                    return
            time.sleep(0.1)
        raise Failure(f"{step}: not in Orca's debug log after {seconds} s: /{pattern}/")

    def speech(self):
        with self.lock:
            text = self.text
        return re.findall(r"SPEECH OUTPUT: '(.*?)'", text)

    def wait_for(self, pattern, step, seconds=STEP_SECONDS):
        """Waits until Orca says something matching pattern after what was
        matched before; returns it."""
        start = time.monotonic()
        deadline = start + seconds
        while time.monotonic() < deadline:
            said = self.speech()
            for i in range(self.heard, len(said)):
                if re.search(pattern, said[i]):
                    self.heard = i + 1
                    print(f"{time.monotonic() - BEGUN:5.1f} s  {step}: {said[i]}", flush=True)
                    return said[i]
            if self.process.poll() is not None:
                raise Failure(f"{step}: Orca ended (status {self.process.returncode})")
            time.sleep(0.1)
        raise Failure(f"{step}: Orca never said /{pattern}/; it said since the last step:\n  "
                      + "\n  ".join(self.speech()[self.heard:]))

    def wait_for_control(self, name, role, step):
        """Waits until Orca says a control: its name (a pattern), then its
        role (a pattern) in the same utterance or a later one. Returns the
        utterance with the name."""
        said = self.wait_for(r"^(?:" + name + r")(?:[ .,]|$)", step)
        if not re.search(role, said):
            self.wait_for(role, step + ", its role")
        return said

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.slave)
        os.close(self.master)


def xdotool(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True,
                          text=True).stdout.strip()


def keys(*names):
    for name in names:
        xdotool("key", "--clearmodifiers", name)
        time.sleep(0.15)


def dialog_window():
    deadline = time.monotonic() + STEP_SECONDS
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + TITLE + "$"],
                               capture_output=True, text=True).stdout.split()
        if found:
            return found[0]
        time.sleep(0.2)
    raise Failure("the dialog never showed its window")


def focus(window):
    # No window manager: give the focus back as one would.
    xdotool("windowfocus", "--sync", window)


def run(korvatmail, workspace):
    home = tempfile.mkdtemp(prefix="orca-speech-")
    status = 1
    try:
        status = steps(korvatmail, workspace, home)
        return status
    finally:
        # A failed run keeps its logs.
        if status == 0:
            shutil.rmtree(home, ignore_errors=True)
        else:
            print(f"the logs are kept in {home}", file=sys.stderr)


def steps(korvatmail, workspace, home):
    generated = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    if not any(name.lower() in ("ja_jp.utf8", "ja_jp.utf-8") for name in generated):
        print("missing for this test: the ja_JP.UTF-8 locale (package locales, generated by "
              "locale-gen; scripts/install-deps.sh makes it)", file=sys.stderr)
        return 1
    env = dict(os.environ)
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
        "GSETTINGS_BACKEND": "memory",
        # A Japanese user's session: Orca speaks its role words in Japanese,
        # and the checks take them in that language.
        "LANG": "ja_JP.UTF-8",
        # No speech server: Orca logs what it would say all the same, and
        # starts at once instead of waiting for one that has no sound card.
        "SPEECHD_CMD": "/bin/false",
        # Qt's own file dialog, whose words the checks know, even where the
        # session's bus could start a desktop portal with a file chooser.
        "KORVATMAIL_FILE_DIALOG": "qt",
    })
    env.pop("XDG_CURRENT_DESKTOP", None)
    for d in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
        os.makedirs(env[d], mode=0o700, exist_ok=True)

    # The file manager: a desktop entry for folders that records what it was
    # asked to open, made the default for inode/directory, as xdg-open finds it.
    opened = os.path.join(home, "opened.txt")
    recorder = os.path.join(home, "file-manager.sh")
    with open(recorder, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$@" >> "{opened}"\n')
    os.chmod(recorder, 0o755)
    applications = os.path.join(env["XDG_DATA_HOME"], "applications")
    os.makedirs(applications)
    with open(os.path.join(applications, "recording-file-manager.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Recording file manager\n"
                f"Exec={recorder} %U\nMimeType=inode/directory;\n")
    with open(os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\ninode/directory=recording-file-manager.desktop\n")

    # The workspace's stock files in a folder of their own, where the dialog
    # works; the generator is found beside korvatmail.
    work = os.path.join(home, "work")
    os.makedirs(work)
    for name in ("dasel.bmp", "dasel.wav", "face.bmp", "msmincho.ttc"):
        if os.path.exists(os.path.join(workspace, name)):
            shutil.copy(os.path.join(workspace, name), work)

    roles = role_words(env, ["PUSH_BUTTON", "RADIO_BUTTON", "TEXT", "ENTRY", "LINK", "DIALOG"])
    button, radio, link = roles["PUSH_BUTTON"], roles["RADIO_BUTTON"], roles["LINK"]
    edit = f"(?:{roles['TEXT']}|{roles['ENTRY']})"
    print(f"role words: {roles}", flush=True)

    try:
        orca = Orca(home, env)
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    app = subprocess.Popen([korvatmail], cwd=work, env=env, stdout=subprocess.DEVNULL,
                           stderr=open(os.path.join(home, "korvatmail.err"), "w"))
    try:
        window = dialog_window()
        # Orca knows the application once it has joined the accessibility bus.
        # Orca 43 logs it as [application | korvatmail], 48 as
        # [application: 'korvatmail'].
        orca.wait_for_log(r"\[application(?: \| |: ')korvatmail'?\]", "korvatmail on the accessibility bus",
                          2 * STEP_SECONDS)
        # The dialog, then its first control, Create, with their roles. Orca
        # takes a moment to take up a new application's events.
        for attempt in range(4):
            time.sleep(1)
            focus(window)
            try:
                orca.wait_for(TITLE + " " + roles["DIALOG"], "the window's name and role", 6)
                break
            except Failure:
                if attempt == 3:
                    raise
        orca.wait_for_control("作成", button, "the focus on Create")

        # Into the message mode: back to the mode group, up twice.
        keys("shift+Tab")
        orca.wait_for_control("ダセル", radio, "the checked mode")
        keys("Up", "Up")
        orca.wait_for(r"^文字の欄が使えます。0/9文字$", "what the message mode makes available")

        # Into the message edit: three characters, then the count.
        keys("Tab")
        orca.wait_for_control("文字:?", edit, "the message edit")
        xdotool("type", "--delay", "60", "abc")
        orca.wait_for(r"^3/9文字$", "the count after three characters")
        # Six more, then a tenth: the warning. (Letters: the limit counts
        # characters. xdotool types other characters by remapping a spare key
        # for each, which Qt does not always see in time.)
        xdotool("type", "--delay", "60", "defghi")
        orca.wait_for(r"^9/9文字$", "the count at the limit")
        keys("j")
        orca.wait_for(r"^長すぎます：10文字。使えるのは9文字までです。$", "the too-long warning")
        # Up to the edit's 20 bytes, then a key it refuses: Orca echoes the
        # key (it hears the keyboard; Orca 43 adds a space), and then says
        # that it was refused.
        xdotool("type", "--delay", "60", "klmnopqrs")
        orca.wait_for(r"^長すぎます：19文字。", "the warning one short of the edit's limit")
        # The last character and a refused key at once: two lines in quick
        # succession, the count and then the refusal, both heard, in order,
        # after the echo of the keys.
        xdotool("type", "--delay", "60", "tu")
        orca.wait_for(r"^u ?$", "the echo of the refused key")
        orca.wait_for(r"^長すぎます：20文字。", "the warning at the edit's limit, right before a refusal")
        orca.wait_for(r"^これ以上は入りません。長すぎます：20文字。", "the refused key, right after the count")
        keys(*["BackSpace"] * 11)
        orca.wait_for(r"^9/9文字$", "the count back at the limit")

        # Create, by Enter on its button: the new clip is spoken.
        keys("Tab")
        orca.wait_for_control("作成", button, "Create")
        keys("Return")
        orca.wait_for(r"^クリップを作成しました。再生、保存、メールで送るが使えます。$",
                      "the new clip")

        # Said once: back on Create, it is read as before.
        keys("Tab")
        orca.wait_for_control("再生", button, "Play, now enabled")
        keys("shift+Tab")
        orca.wait_for_control("作成", button, "Create again")
        # Up to the echo of a key that does nothing there: anything said
        # about Create was said before it.
        since = orca.heard
        keys("z")
        orca.wait_for(r"^z ?$", "the echo of a key after Create")
        again = [u for u in orca.speech()[since:orca.heard] if "クリップを作成しました" in u]
        if again:
            raise Failure(f"back on Create, Orca said the news again: {again}")

        # Save, by Enter: a name typed into the file dialog.
        keys("Tab", "Tab", "Tab")
        orca.wait_for_control("保存", button, "Save, now enabled")
        keys("Return")
        orca.wait_for(r"sample\.avi", "the file dialog's name field")
        keys("ctrl+a")
        xdotool("type", "--delay", "60", "mine")
        keys("Return")
        # Without a window manager the focus falls to the root window when
        # the file dialog closes.
        time.sleep(1)
        focus(window)
        saved = orca.wait_for(r"mine\.avi に保存しました。", "the save")
        folder = os.path.dirname(saved.split(" に保存しました。")[0])
        if not os.path.isfile(os.path.join(folder, "mine.avi")):
            raise Failure(f"the save was spoken as going to {folder}, where there is no mine.avi")
        # Orca goes on after the save's line: a key pressed next, which does
        # nothing on Save, is echoed.
        keys("z")
        orca.wait_for(r"^z ?$", "the echo of a key after the save")

        # On to the link at the end of the line (past Send and the checked
        # mode), which opens that folder.
        keys("Tab")
        orca.wait_for_control("メールで送る", button, "Send, now enabled")
        keys("Tab")
        orca.wait_for_control("文字列", radio, "the checked mode")
        keys("Tab")
        orca.wait_for_control("フォルダーを開く", link, "the folder link")
        keys("Return")
        deadline = time.monotonic() + STEP_SECONDS
        while time.monotonic() < deadline and not os.path.exists(opened):
            time.sleep(0.1)
        if not os.path.exists(opened):
            raise Failure("Enter on the link asked no file manager to open anything")
        asked = open(opened).read().split()
        if asked not in ([folder], ["file://" + folder]):
            raise Failure(f"the file manager was asked to open {asked}, not {folder}")
        print("heard:\n  " + "\n  ".join(orca.speech()))
        return 0
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        print("korvatmail's errors:\n" + open(os.path.join(home, "korvatmail.err")).read(),
              file=sys.stderr)
        return 1
    finally:
        app.terminate()
        try:
            app.wait(10)
        except subprocess.TimeoutExpired:
            app.kill()
        orca.stop()


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    missing = [p for p in ("orca", "xdotool", "xdg-open") if shutil.which(p) is None]
    if missing:
        print(f"missing for this test: {', '.join(missing)} (scripts/install-deps.sh installs "
              "them)", file=sys.stderr)
        return 1
    return run(sys.argv[1], sys.argv[2])


if __name__ == "__main__":
    sys.exit(main())
