#!/usr/bin/python3
"""Prints the compose windows of a running Thunderbird as its own
accessibility tree shows them over AT-SPI, one line each:

    WINDOW <tab> title
    ATTACHMENT <tab> name as listed <tab> the file's URI

(the attachments under the window they belong to). Prints nothing when
Thunderbird is on the bus without a compose window; exits 1 when it is not
on the bus, 2 when the AT-SPI bindings are missing.

Usage: compose_windows.py
"""
import sys

try:
    import pyatspi
except ImportError as error:
    print(f"the AT-SPI bindings are missing (install python3-pyatspi): {error}", file=sys.stderr)
    sys.exit(2)


def field(text):
    return (text or "").replace("\t", " ").replace("\n", " ")


def attachments(obj, out, depth=0):
    """The list items of the attachment list (a list box described as
    "N Attachment(s)") under obj."""
    if depth > 60:
        return
    try:
        role = obj.getRole()
        description = obj.description or ""
    except Exception:  # gone meanwhile
        return
    if role == pyatspi.ROLE_LIST_BOX and "Attachment" in description:
        for i in range(obj.childCount):
            item = obj.getChildAtIndex(i)
            if item is not None and item.getRole() == pyatspi.ROLE_LIST_ITEM:
                out.append(f"ATTACHMENT\t{field(item.name)}\t{field(item.description)}")
        return
    for i in range(obj.childCount):
        child = obj.getChildAtIndex(i)
        if child is not None:
            attachments(child, out, depth + 1)


def main():
    desktop = pyatspi.Registry.getDesktop(0)
    found = False
    out = []
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is None or app.name != "Thunderbird":
                continue
            found = True
            for j in range(app.childCount):
                window = app.getChildAtIndex(j)
                if window is not None and window.name.startswith("Write:"):
                    out.append(f"WINDOW\t{field(window.name)}")
                    attachments(window, out)
        except Exception:  # an application that went away meanwhile
            continue
    if not found:
        print("Thunderbird is not on the accessibility bus", file=sys.stderr)
        return 1
    if out:
        print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
