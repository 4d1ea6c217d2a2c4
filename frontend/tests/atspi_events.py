#!/usr/bin/python3
"""Prints the events one running program sends a screen reader over AT-SPI
that tell it something to say: changes of an object's description,
announcements, and focus moves (which a test can wait for). One line each,
as they arrive, with tab-separated fields:

    event type, the object's name, the new text (empty for a focus move)

Usage: atspi_events.py PID SECONDS. Prints "listening" once it listens, then
the events until SECONDS have passed or its input is closed; exits 2 when
the AT-SPI bindings are missing.
"""
import sys

try:
    import pyatspi
    from gi.repository import GLib
except ImportError as error:
    print(f"the AT-SPI bindings are missing (install python3-pyatspi): {error}", file=sys.stderr)
    sys.exit(2)

EVENTS = ("object:property-change:accessible-description", "object:announcement",
          "object:state-changed:focused")


def field(text):
    return (text or "").replace("\t", " ").replace("\n", " ")


def main():
    pid = int(sys.argv[1])
    seconds = float(sys.argv[2])

    def heard(event):
        try:
            if event.source.get_process_id() != pid:
                return
            if event.type.startswith("object:state-changed:focused") and not event.detail1:
                return
            text = event.any_data if isinstance(event.any_data, str) else ""
            print("\t".join([event.type, field(event.source.name), field(text)]), flush=True)
        except Exception:  # an object that went away meanwhile
            pass

    pyatspi.Registry.registerEventListener(heard, *EVENTS)
    GLib.timeout_add(int(seconds * 1000), pyatspi.Registry.stop)
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_HUP | GLib.IO_IN,
                      lambda *_: pyatspi.Registry.stop())
    print("listening", flush=True)
    pyatspi.Registry.start()


if __name__ == "__main__":
    main()
