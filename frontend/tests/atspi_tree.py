#!/usr/bin/python3
"""Prints the accessibility tree of one running program as a screen reader
reads it over AT-SPI: its windows and their objects depth-first, in reading
order, one line each with tab-separated fields:

    depth, role (AT-SPI's name of the role's enum value, such as
    "push-button": never translated, unlike the role's display name, though
    a release may rename a role), name, description, states (comma-separated),
    names of the objects that label it (comma-separated)

Usage: atspi_tree.py PID [SECONDS]. Waits up to SECONDS (default 20) for the
program to show a window with children; exits 1 with the reason when it does
not, 2 when the AT-SPI bindings are missing.
"""
import sys
import time

try:
    import pyatspi
    from gi.repository import Atspi
except ImportError as error:
    print(f"the AT-SPI bindings are missing (install python3-pyatspi): {error}", file=sys.stderr)
    sys.exit(2)

# The states a test may look at.
STATES = {
    pyatspi.STATE_FOCUSED: "focused",
    pyatspi.STATE_FOCUSABLE: "focusable",
    pyatspi.STATE_ENABLED: "enabled",
    pyatspi.STATE_SENSITIVE: "sensitive",
    pyatspi.STATE_SHOWING: "showing",
    pyatspi.STATE_CHECKED: "checked",
}


def field(text):
    return (text or "").replace("\t", " ").replace("\n", " ")


def line(depth, obj):
    states = obj.getState()
    shown = [word for state, word in STATES.items() if states.contains(state)]
    labels = []
    for relation in obj.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            labels += [field(relation.getTarget(i).name) for i in range(relation.getNTargets())]
    role = Atspi.Role(int(obj.getRole())).value_nick
    return "\t".join([str(depth), role, field(obj.name), field(obj.description),
                      ",".join(shown), ",".join(labels)])


def walk(obj, depth, out):
    out.append(line(depth, obj))
    for i in range(obj.childCount):
        child = obj.getChildAtIndex(i)
        if child is not None:
            walk(child, depth + 1, out)


def find_app(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:  # an application that went away meanwhile
            continue
    return None


def main():
    pid = int(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20.0
    deadline = time.monotonic() + seconds
    seen = "no application with that process on the accessibility bus"
    while time.monotonic() < deadline:
        app = find_app(pid)
        if app is not None:
            seen = "the application has no window with children"
            windows = [app.getChildAtIndex(i) for i in range(app.childCount)]
            if any(w is not None and w.childCount > 0 for w in windows):
                out = []
                for window in windows:
                    if window is not None:
                        walk(window, 0, out)
                print("\n".join(out))
                return 0
        time.sleep(0.2)
    print(f"after {seconds:g} s: {seen}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
