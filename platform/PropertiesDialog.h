#pragma once
// Our own file properties dialog (name, folder, type, size, times, owner, permissions,
// pixel size for pictures).

#include <QDialog>
#include <QString>

#include <functional>

class QFormLayout;
class QTabWidget;

// How the rest of the program writes a file's type (from its name) and its size, so that the
// dialog reads as the file list beside it does.
struct TFileTexts
{
    std::function<QString(const QString& name)> Type;
    std::function<QString(qint64 size)> Size;
};

// The dialog of one file or folder. Construct it only for an existing entry (Exists()).
class TFilePropertiesDialog : public QDialog
{
    Q_OBJECT
public:
    // `page` names the tab shown first ("Info"); an unknown name shows the first tab.
    TFilePropertiesDialog(QWidget* owner, const QString& fileName, const QString& page,
                          const TFileTexts& texts);
    static bool Exists(const QString& fileName);
    // The value shown beside `caption` ("Größe", "Bildgröße", ...); empty when not shown.
    QString FieldText(const QString& caption) const;
    QTabWidget* Pages() const { return FPages; }

private:
    void AddField(QFormLayout* form, const QString& caption, const QString& value);
    QTabWidget* FPages = nullptr;
};

// Shows the dialog modally on `page` ("Info" is the first). False when the file cannot be read.
bool ShowPropertiesDialog(QWidget* owner, const QString& fileName, const QString& page,
                          const TFileTexts& texts);
