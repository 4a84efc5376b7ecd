/*
 * Pickmate's main window: a button that opens the picture file-select dialog, and a memo showing
 * the code that button runs. Button1Click creates the dialog with no parent, points its file box
 * at the picture mask and the current folder, runs it modally, and on acceptance names every
 * selected file in a message box. Listing repeats Button1Click as text for the memo, so a change
 * to one should be made in the other as well.
 */
#include "demos/pickmate/mainprog.h"

#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

#include <memory>

#include "frames/FRAMEFileBoxExt2.h"
#include "frames/FRDlgFileSelect.h"

namespace {

// One mask serves as the filter list, the filter box's text and the file mask, so the three agree
// when the dialog opens.
const QString PictureMask = QStringLiteral("*.bmp;*.jpg;*.jpeg");

// What Button1Click below does, as the user reads it in the memo.
const char* const Listing = R"(void TForm1::Button1Click()
{
    // Owned by the application: no window is its parent.
    auto dialog = std::make_unique<TFRDlg_FileSelect>(nullptr);
    dialog->FDlgShowPic = true;
    TFrame_FileBoxExt2* list = dialog->FrFileLB;
    list->SetFilterList("*.bmp;*.jpg;*.jpeg");
    list->cbFilter()->setEditText("*.bmp;*.jpg;*.jpeg");
    list->SetMask("*.bmp;*.jpg;*.jpeg");
    list->SetDirectory(QDir::currentPath());

    if (dialog->exec() == QDialog::Accepted) {
        QString chosen;
        for (int i = 0; i < list->Files()->Count(); ++i) {
            if (list->Files()->Selected(i))
                chosen += list->GetFullFileName(i) + ' ';
        }
        QMessageBox::information(this, "pickmate",
                                 "Ausgewählt: " + chosen);
    }
    // Deleting the dialog stores its settings: column
    // sizes, recent folders, the list's view and sort
    // order, and the window's placement.
    dialog.reset();
}
)";

} // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Form1"));
    // "MS Sans Serif" does not exist here; the default sans font stands in for it.
    QFont formFont = font();
    // A fixed pixel size keeps the captions in proportion to the fixed geometry set below.
    formFont.setPixelSize(13);
    setFont(formFont);
    resize(666, 452);

    Button1 = new QPushButton(QStringLiteral("Show Dialog"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(32, 16, 161, 33);
    Label1 = new QLabel(QStringLiteral("Hierbei ausgeführter Code:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->move(208, 24);
    Label1->adjustSize();
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(32, 64, 601, 305);
    // "Courier New" is matched by Liberation Mono, metric for metric.
    QFont mono(QStringLiteral("Liberation Mono"));
    // Liberation Mono is asked for first, with Courier New as the fallback, and any monospace font
    // after that.
    mono.setFamilies({QStringLiteral("Liberation Mono"), QStringLiteral("Courier New")});
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(13);
    Memo1->setFont(mono);
    // Without wrapping, each line of the listing keeps its indentation, and long lines scroll
    // sideways instead.
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setPlainText(QString::fromUtf8(Listing));

    // The button has the focus at start, and Tab moves on to the memo.
    setTabOrder(Button1, Memo1);
    Button1->setFocus();
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TForm1::Button1Click()
{
    // Owned by the application: no window is its parent.
    auto dialog = std::make_unique<TFRDlg_FileSelect>(nullptr);
    dialog->FDlgShowPic = true;
    TFrame_FileBoxExt2* list = dialog->FrFileLB;
    list->SetFilterList(PictureMask);
    list->cbFilter()->setEditText(PictureMask);
    list->SetMask(PictureMask);
    list->SetDirectory(QDir::currentPath());

    if (dialog->exec() == QDialog::Accepted) {
        QString chosen;
        // Every row is checked, and each selected one adds its full name and a space; for /a/x.jpg
        // and /a/y.bmp the message reads "Ausgewählt: /a/x.jpg /a/y.bmp ", and with none selected
        // it is just "Ausgewählt: ".
        for (int i = 0; i < list->Files()->Count(); ++i) {
            if (list->Files()->Selected(i))
                chosen += list->GetFullFileName(i) + QLatin1Char(' ');
        }
        QMessageBox::information(this, QStringLiteral("pickmate"),
                                 QStringLiteral("Ausgewählt: ") + chosen);
    }
    // Deleting the dialog stores its settings: column sizes, recent folders, the list's
    // view and sort order, and the window's placement.
    dialog.reset();
}
