// The open and save dialogs of the front end: Qt's own file dialog, set from
// a request in the form of the dialog's resources.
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

// "Text(*.a)|*.a|All(*.*)|*.*||" to Qt's "Text(*.a);;All(*.*)": each pair
// becomes one Qt filter, whose patterns Qt reads from the parentheses; a text
// without the pattern in parentheses gets it appended.
QString QtFilterFromResource(const QString& filter);
