#!/usr/bin/python3
# A launcher as a desktop user has one: a GTK 3 window that, once the
# compositor has made it active, starts a program with an activation id that
# GTK asks the compositor for (xdg_activation_v1 on Wayland), in the folder
# given. Usage: gtk_launcher.py CARRIER FOLDER PROGRAM
#   CARRIER  gio: GLib starts it and chooses the variables itself (GLib 2.74
#            passes DESKTOP_STARTUP_ID only, later ones XDG_ACTIVATION_TOKEN
#            too); XDG_ACTIVATION_TOKEN or DESKTOP_STARTUP_ID: only that one.
# Prints "token ID" once it has one, then "exit STATUS" once the program has
# ended; its window stays, as a launcher's does, until it is ended.
import os
import subprocess
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gio, GLib, Gtk  # noqa: E402

carrier, folder, program = sys.argv[1:4]
window = Gtk.Window(title="korvatmail-launcher")
window.set_default_size(300, 120)
window.add(Gtk.Label(label="launcher"))
status = {"started": False}


def finish(code):
    print(f"exit {code}", flush=True)


def launch():
    context = Gdk.Display.get_default().get_app_launch_context()
    if carrier == "gio":
        # GLib passes the id it got from GTK in the variables it knows.
        info = Gio.AppInfo.create_from_commandline(
            f"/bin/sh -c 'cd \"$0\" && exec \"$1\"' {GLib.shell_quote(folder)} {GLib.shell_quote(program)}",
            "korvatmail", Gio.AppInfoCreateFlags.SUPPORTS_STARTUP_NOTIFICATION)

        def launched(_context, _info, platform_data):
            token = platform_data.lookup_value("startup-notification-id", None)
            print(f"token {token.get_string() if token else ''}", flush=True)

        def started(_info, pid, _data):
            # Not reaped by GLib: the watch gets its status.
            GLib.child_watch_add(GLib.PRIORITY_DEFAULT, pid,
                                 lambda _pid, code: finish(os.waitstatus_to_exitcode(code)))

        context.connect("launched", launched)
        info.launch_uris_as_manager(
            [], context, GLib.SpawnFlags.SEARCH_PATH | GLib.SpawnFlags.DO_NOT_REAP_CHILD,
            None, None, started, None)
        return
    info = Gio.AppInfo.create_from_commandline(
        program, "korvatmail", Gio.AppInfoCreateFlags.SUPPORTS_STARTUP_NOTIFICATION)
    token = context.get_startup_notify_id(info, []) or ""
    print(f"token {token}", flush=True)
    env = {k: v for k, v in os.environ.items()
           if k not in ("XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID")}
    env[carrier] = token
    child = subprocess.Popen([program], cwd=folder, env=env)
    GLib.child_watch_add(GLib.PRIORITY_DEFAULT, child.pid,
                         lambda _pid, code: finish(os.waitstatus_to_exitcode(code)))


def on_active(*_):
    # Once, when the compositor first makes the window active: only then
    # does it grant an id for it.
    if window.is_active() and not status["started"]:
        status["started"] = True
        GLib.idle_add(lambda: launch() and False)


window.connect("notify::is-active", on_active)
window.connect("destroy", lambda *_: Gtk.main_quit())
window.show_all()
Gtk.main()
