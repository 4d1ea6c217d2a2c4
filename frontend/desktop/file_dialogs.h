// The open and save dialogs of the front end: Qt's own file dialog, set from
// a request.
#pragma once

#include <QString>
#include <optional>
#include <string>

#include "platform.h"

class QWidget;

// A modal file dialog for opening or saving; the bytes of the chosen file's
// name (with the chosen filter, when saving), or nothing when cancelled. A
// name typed without an extension gets the chosen filter's.
std::optional<std::string> OpenFileDialog(QWidget* owner, const FileDialogRequest& request);
std::optional<ChosenFile> SaveFileDialog(QWidget* owner, const FileDialogRequest& request);

// A type-list entry as Qt's dialog takes it, "Text (*.a *.b)": Qt reads the
// patterns from the parentheses at the end, so a label that does not end in
// its own patterns gets them appended.
QString QtNameFilter(const FileFilter& filter);
