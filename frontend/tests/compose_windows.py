#!/usr/bin/python3
"""Prints the windows of a running mail program as its own accessibility
tree shows them over AT-SPI, one line each:

    WINDOW <tab> title
    ATTACHMENT <tab> name as listed <tab> the file's URI where the list gives it

(the attachments under the window they belong to; only the windows whose
title has SUBJECT, its compose windows, are searched for them). The program
is the application named MAIL_PROGRAM_APP on the bus ("Thunderbird",
"claws-mail"; names separated by "|" where releases differ:
"evolution|org.gnome.Evolution"). Prints nothing when it is on the bus without a
window; exits 1 when it is not on the bus, 2 when the AT-SPI bindings are
missing.

With --dismiss FILE, a window of the program that tells about FILE (Claws
Mail's notice that it attached the file, which holds back its next compose
window until closed) is closed by its button, as the user would, and
printed as DISMISSED <tab> title.

Usage: compose_windows.py SUBJECT [--dismiss FILE]
"""
import os
import sys

try:
    import pyatspi
except ImportError as error:
    print(f"the AT-SPI bindings are missing (install python3-pyatspi): {error}", file=sys.stderr)
    sys.exit(2)

# What a clip handed to the mail program is called.
CLIP_SUFFIX = ".mp4"


def field(text):
    return (text or "").replace("\t", " ").replace("\n", " ")


def attachments(obj, out, depth=0):
    """The attachments under obj: the items of Thunderbird's attachment list
    (a list box described as "N Attachment(s)", each item described by the
    file's URI), or the cells of a table (Evolution's and Claws Mail's
    attachment lists) that name a clip."""
    if depth > 60:
        return
    try:
        role = obj.getRole()
        name = obj.name or ""
        description = obj.description or ""
    except Exception:  # gone meanwhile
        return
    if role == pyatspi.ROLE_LIST_BOX and "Attachment" in description:
        for i in range(obj.childCount):
            item = obj.getChildAtIndex(i)
            if item is not None and item.getRole() == pyatspi.ROLE_LIST_ITEM:
                out.append(f"ATTACHMENT\t{field(item.name)}\t{field(item.description)}")
        return
    if role == pyatspi.ROLE_TABLE_CELL and name.lower().endswith(CLIP_SUFFIX):
        out.append(f"ATTACHMENT\t{field(name)}\t")
    for i in range(obj.childCount):
        child = obj.getChildAtIndex(i)
        if child is not None:
            attachments(child, out, depth + 1)


def find(obj, test, depth=0):
    """The first object under obj (obj too) for which test holds."""
    if depth > 60:
        return None
    try:
        if test(obj):
            return obj
        count = obj.childCount
    except Exception:  # gone meanwhile
        return None
    for i in range(count):
        child = obj.getChildAtIndex(i)
        if child is not None:
            found = find(child, test, depth + 1)
            if found is not None:
                return found
    return None


def dismiss(window, file):
    """Presses the button of window when it tells about file."""
    if find(window, lambda o: o.getRole() == pyatspi.ROLE_LABEL and file in (o.name or "")) is None:
        return False
    button = find(window, lambda o: o.getRole() == pyatspi.ROLE_PUSH_BUTTON)
    if button is None:
        return False
    button.queryAction().doAction(0)
    return True


def main():
    arguments = sys.argv[1:]
    if not os.environ.get("MAIL_PROGRAM_APP") or len(arguments) not in (1, 3) or (
            len(arguments) == 3 and arguments[1] != "--dismiss"):
        print(__doc__, file=sys.stderr)
        return 2
    subject = arguments[0]
    file = arguments[2] if len(arguments) == 3 else None
    programs = os.environ["MAIL_PROGRAM_APP"].split("|")
    desktop = pyatspi.Registry.getDesktop(0)
    found = False
    out = []
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is None or app.name not in programs:
                continue
            found = True
            for j in range(app.childCount):
                window = app.getChildAtIndex(j)
                if window is None:
                    continue
                out.append(f"WINDOW\t{field(window.name)}")
                if subject in (window.name or ""):
                    attachments(window, out)
                elif file and dismiss(window, file):
                    out.append(f"DISMISSED\t{field(window.name)}")
        except Exception:  # an application that went away meanwhile
            continue
    if not found:
        print(' or '.join(programs) + ' is not on the accessibility bus', file=sys.stderr)
        return 1
    if out:
        print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
