// Saying a line to a screen reader, as news about the control that has the
// focus, the way the hint line tells a sighted user.
#pragma once

class QString;
class QWidget;

// Says text to a screen reader as being about the control that has the focus
// in window (the window itself when nothing in it has it). The line is said
// once the keyboard has been quiet for a moment, so that it follows the
// reader's echo of the key that caused it instead of cutting it off; a later
// line replaces one not yet said. It is said about the control that has the
// focus then; while window is not the active window it waits for its return.
// Nothing is said while no screen reader is listening.
void AnnounceToScreenReader(QWidget* window, const QString& text);
