#pragma once
// Our own file properties dialog (name, folder, type, size, times, owner, permissions,
// pixel size for pictures).

#include <QString>
class QWidget;

// Shows the dialog modally on `page` ("Info" is the first). False when the file cannot be read.
bool ShowPropertiesDialog(QWidget* owner, const QString& fileName, const QString& page);
