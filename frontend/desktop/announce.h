// Saying a line to a screen reader, as news about the control that has the
// focus, the way the hint line tells a sighted user.
#pragma once

class QString;

// Says text to a screen reader as being about the control that has the focus
// in the program's active window (the window itself when nothing in it has
// it). The line is said once the keyboard has been quiet for a moment, so
// that it follows the reader's echo of the key that caused it instead of
// cutting it off. Lines that come while one waits are queued and said in the
// order they came, each a moment after the one before, so that a reader that
// keeps only the newest of an object's queued events still hears each. A
// state line (how things stand now, such as a count) takes the place of a
// state line that is the last one still waiting; nothing else is dropped.
// While none of the program's windows is active the lines wait for one to
// be. Nothing is said while no screen reader is listening.
void AnnounceToScreenReader(const QString& text, bool stateLine = false);
