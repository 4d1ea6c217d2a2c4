#!/usr/bin/python3
"""Prints the windows of a running mail program as its own accessibility
tree shows them over AT-SPI, one line each:

    WINDOW <tab> title
    ATTACHMENT <tab> name as listed <tab> the file's URI where the list gives
        it <tab> what the list shows with it (the other cells of its row, its
        description: where a program shows the file's size)

    COMPOSE <tab> title

(COMPOSE after the WINDOW line of a compose window: one whose title has
SUBJECT, or with a text field that holds it, as Geary's composer inside its
main window; the attachments follow the window they belong to, and only
compose windows are searched for them). The program
is the application named MAIL_PROGRAM_APP on the bus ("Thunderbird",
"claws-mail"; names separated by "|" where releases differ:
"evolution|org.gnome.Evolution"). Prints nothing when it is on the bus without a
window; exits 1 when it is not on the bus, 2 when the AT-SPI bindings are
missing.

With --dump, every object of the program's windows is printed too, as
    NODE <tab> depth <tab> role <tab> name <tab> description
(to see what a program's tree shows; no test reads it).

With --dismiss FILE, a window of the program that tells about FILE (Claws
Mail's notice that it attached the file, which holds back its next compose
window until closed) is closed by its button, as the user would, and
printed as DISMISSED <tab> title.

Usage: compose_windows.py SUBJECT [--dismiss FILE] [--dump]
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


def row_texts(cell):
    """What the table row of cell shows besides it: its other cells' names
    (the cell may be a part of one: Evolution's icon and name)."""
    texts = []
    try:
        while cell.parent is not None and cell.parent.getRole() == pyatspi.ROLE_TABLE_CELL:
            cell = cell.parent
        table = cell.parent.queryTable()
        row = table.getRowAtIndex(cell.getIndexInParent())
        for column in range(table.nColumns):
            other = table.getAccessibleAt(row, column)
            if other is not None and other.name and other != cell and \
                    CLIP_SUFFIX not in other.name.lower():
                texts.append(other.name)
    except Exception:  # no table interface: nothing beside it
        pass
    return texts


def attachments(obj, out, depth=0):
    """The attachments under obj: the items of Thunderbird's attachment list
    (a list box described as "N Attachment(s)", each item described by the
    file's URI), or the cells of a table (Evolution's and Claws Mail's
    attachment lists) or the icons of a layered pane that name a clip."""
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
                out.append(f"ATTACHMENT\t{field(item.name)}\t{field(item.description)}"
                           f"\t{field(item.name)}")
        return
    if role in (pyatspi.ROLE_TABLE_CELL, pyatspi.ROLE_ICON, pyatspi.ROLE_LIST_ITEM) and \
            CLIP_SUFFIX in name.lower():
        shown = " | ".join(row_texts(obj) + ([description] if description else []))
        out.append(f"ATTACHMENT\t{field(name)}\t\t{field(shown)}")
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


def holds(obj, subject):
    """Whether obj is a text field that holds subject."""
    if obj.getRole() not in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY):
        return False
    if subject in (obj.name or ""):
        return True
    try:
        return subject in obj.queryText().getText(0, -1)
    except NotImplementedError:
        return False


def composes(window, subject):
    return subject in (window.name or "") or find(window, lambda o: holds(o, subject)) is not None


def dismiss(window, file):
    """Presses the button of window when it tells about file."""
    if find(window, lambda o: o.getRole() == pyatspi.ROLE_LABEL and file in (o.name or "")) is None:
        return False
    button = find(window, lambda o: o.getRole() == pyatspi.ROLE_PUSH_BUTTON)
    if button is None:
        return False
    button.queryAction().doAction(0)
    return True


def dump(obj, out, depth=0):
    if depth > 60:
        return
    try:
        out.append(f"NODE\t{depth}\t{obj.getRoleName()}\t{field(obj.name)}\t"
                   f"{field(obj.description)}")
        count = obj.childCount
    except Exception:  # gone meanwhile
        return
    for i in range(count):
        child = obj.getChildAtIndex(i)
        if child is not None:
            dump(child, out, depth + 1)


def main():
    arguments = sys.argv[1:]
    dumping = "--dump" in arguments
    if dumping:
        arguments.remove("--dump")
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
    seen = []
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None:
                seen.append(app.name)
            if app is None or app.name not in programs:
                continue
            found = True
            for j in range(app.childCount):
                window = app.getChildAtIndex(j)
                if window is None:
                    continue
                out.append(f"WINDOW\t{field(window.name)}")
                if composes(window, subject):
                    out.append(f"COMPOSE\t{field(window.name)}")
                    attachments(window, out)
                if dumping:
                    dump(window, out)
                elif file and dismiss(window, file):
                    out.append(f"DISMISSED\t{field(window.name)}")
        except Exception:  # an application that went away meanwhile
            continue
    if not found:
        print(' or '.join(programs) + ' is not on the accessibility bus, only: ' +
              ', '.join(seen), file=sys.stderr)
        return 1
    if out:
        print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
