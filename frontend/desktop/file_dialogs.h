// The open and save dialogs of the front end: the desktop's own chooser
// through the desktop portal where the session has one that keeps the
// dialogs' rules (portal_file_chooser.h), else Qt's own file dialog; both
// set from a request.
#pragma once

#include <QString>
#include <optional>
#include <string>

#include "platform.h"

class QWidget;

// What a file dialog gave: the bytes of the chosen file's name with the
// chosen filter, nothing when cancelled, or why the chosen file cannot be
// used (a chooser can name a place that is no local folder).
struct DialogAnswer {
  std::optional<ChosenFile> chosen;
  QString refusal;
};

// A modal file dialog for opening or saving. In Qt's, a name typed without
// an extension gets the chosen filter's; the caller adds it to what the
// desktop's returns (FilterExtension).
DialogAnswer OpenFileDialog(QWidget* owner, const FileDialogRequest& request);
DialogAnswer SaveFileDialog(QWidget* owner, const FileDialogRequest& request);

// A type-list entry as Qt's dialog takes it, "Text (*.a *.b)": Qt reads the
// patterns from the parentheses at the end, so a label that does not end in
// its own patterns gets them appended.
QString QtNameFilter(const FileFilter& filter);
