// What makes a dialog built from a template usable by keyboard and screen
// reader: each edit is named by the label to its left, the radio buttons are
// children of the group box around them, the reading order and the tab order
// are the template's, Enter presses the push button that has the focus, and
// the focus is shown from the start.
#pragma once

#include <span>
#include <vector>

#include "dialog_template.h"

class QWidget;

// controls[i] is the control made from items[i]; dialog is their parent.
// Call once the controls have their start state (enabled, checked).
void PrepareForKeyboardAndScreenReaders(QWidget& dialog, std::span<const ControlTemplate> items,
                                        const std::vector<QWidget*>& controls);
