// The widgets of the dialog's template, one kind of control each, drawn as
// the template has them, and the application icon.
#pragma once

#include <QIcon>
#include <QString>

#include "dialog_template.h"

class QWidget;

// The control of item as a child of parent, at the template's place for the
// dialog base units base, named by its symbol and carrying its identifier in
// the property "controlId". A control that is no tab stop takes the focus
// only when clicked.
QWidget* CreateTemplateControl(const ControlTemplate& item, DialogBaseUnits base, QWidget* parent);

// The caption of the hint line's link to the folder a notice names.
inline constexpr const char* kOpenFolderLink = "フォルダーを開く";

// Writes the hint line, the control IDC_STATIC_HINT: text as plain text and,
// when link is not empty, after it a link with that caption. The link is a
// control of its own: Tab reaches it, Enter and Space activate it, a screen
// reader reads it as a link. Activating it emits the line's
// QLabel::linkActivated(href).
void ShowHintLine(QWidget* line, const QString& text, const QString& link = {},
                  const QString& href = {});
// The link of the hint line, shown or not; null for any other control.
QWidget* HintLink(QWidget* line);

// The application icon: the round emblem from the resources, or the same
// emblem drawn when the resource file is not built in.
QIcon LoadApplicationIcon();
