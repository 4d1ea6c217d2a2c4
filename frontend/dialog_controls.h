// The widgets of the dialog's template, one kind of control each, drawn as
// the template has them, and the application icon.
#pragma once

#include <QIcon>

#include "dialog_template.h"

class QWidget;

// The control of item as a child of parent, at the template's place for the
// dialog base units base, named by its symbol and carrying its identifier in
// the property "controlId". A control that is no tab stop takes the focus
// only when clicked.
QWidget* CreateTemplateControl(const ControlTemplate& item, DialogBaseUnits base, QWidget* parent);

// The application icon: the round emblem from the resources, or the same
// emblem drawn when the resource file is not built in.
QIcon LoadApplicationIcon();
