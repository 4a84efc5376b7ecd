#include "demos/listmate/mainLBDemo.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

#include "frames/FRAMEFileBox.h"
#include "platform/Paths.h"
#include "platform/SystemInfo.h"

namespace {
template <typename T>
T* Place(QWidget* parent, const char* name, int left, int top, int width, int height)
{
    auto* control = new T(parent);
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(left, top, width, height);
    return control;
}
} // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Form1"));
    // "MS Sans Serif" does not exist here; the default sans font stands in for it.
    QFont font = this->font();
    font.setPixelSize(13);
    setFont(font);
    resize(772, 470);
    setMinimumSize(772, 470);

    Label2 = Place<QLabel>(this, "Label2", 24, 8, 145, 16);
    Label2->setText(QStringLiteral("(flb1 := TFrame_FileBox)"));
    flb1 = Place<TFrame_FileBox>(this, "flb1", 24, 24, 345, 385);
    Label1 = Place<QLabel>(this, "Label1", 380, 27, 69, 16);
    Label1->setText(QStringLiteral("Verzeichnis"));
    Edit1 = Place<QLineEdit>(this, "Edit1", 456, 24, 209, 24);
    Edit1->setText(QStringLiteral("Edit1"));
    Button1 = Place<QPushButton>(this, "Button1", 672, 24, 56, 25);
    Button1->setText(QStringLiteral("OK"));
    Label3 = Place<QLabel>(this, "Label3", 456, 51, 158, 16);
    Label3->setText(QStringLiteral("( flb1.directory := edit1.text )"));
    RadioButton1 = Place<QRadioButton>(this, "RadioButton1", 384, 80, 249, 17);
    RadioButton1->setText(QStringLiteral("flb1.ViewType := 'List\""));
    RadioButton1->setChecked(true);
    RadioButton2 = Place<QRadioButton>(this, "RadioButton2", 384, 104, 249, 17);
    RadioButton2->setText(QStringLiteral("flb1.ViewType := 'Biglist"));
    RadioButton3 = Place<QRadioButton>(this, "RadioButton3", 384, 128, 249, 17);
    RadioButton3->setText(QStringLiteral("flb1.ViewType := 'Imagelist\""));
    CheckBox1 = Place<QCheckBox>(this, "CheckBox1", 387, 166, 201, 17);
    CheckBox1->setText(QStringLiteral("frUseAutoColumn := True"));

    // The stand-in font is wider than the original one: labels take the width their caption
    // needs, and the folder label stays clear of the edit box it names.
    for (QLabel* label : {Label1, Label2, Label3})
        label->adjustSize();
    if (Label1->geometry().right() >= Edit1->x() - 4)
        Label1->move(Edit1->x() - 6 - Label1->width(), Label1->y());

    for (QWidget* control : RightControls())
        control->setProperty("homePos", control->pos());

    // Enter in the folder box presses OK, the window's default button. A plain window has no
    // default-button handling of its own, as a dialog has.
    Button1->setDefault(true);
    connect(Edit1, &QLineEdit::returnPressed, Button1, &QPushButton::click);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    // A radio button acts when it becomes checked (by mouse or arrow keys); a click on the
    // one already checked changes nothing and runs nothing.
    const auto whenChecked = [this](QRadioButton* button, void (TForm1::*handler)()) {
        connect(button, &QRadioButton::toggled, this, [this, handler](bool checked) {
            if (checked)
                (this->*handler)();
        });
    };
    whenChecked(RadioButton1, &TForm1::RadioButton1Click);
    whenChecked(RadioButton2, &TForm1::RadioButton2Click);
    whenChecked(RadioButton3, &TForm1::RadioButton3Click);
    connect(CheckBox1, &QCheckBox::clicked, this, &TForm1::CheckBox1Click);

    FormCreate();

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

QList<QWidget*> TForm1::RightControls() const
{
    return {Label1, Edit1, Button1, Label3, RadioButton1, RadioButton2, RadioButton3, CheckBox1};
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The list takes what the window gains; the statements beside it keep their distance to
    // the right edge.
    const int dx = width() - 772;
    const int dy = height() - 470;
    flb1->resize(345 + dx, 385 + dy);
    for (QWidget* control : RightControls()) {
        const QPoint home = control->property("homePos").toPoint();
        control->move(home.x() + dx, home.y());
    }
}

void TForm1::FormCreate()
{
    flb1->SetViewType(QStringLiteral("List"));
    // The root of the volume that holds the current folder, as a drive root would be.
    Edit1->setText(MountPointOf(QDir::currentPath()));
}

void TForm1::Button1Click()
{
    const QString before = flb1->Directory();
    flb1->SetDirectory(Edit1->text());
    // The user goes on in the list; a text the list refused stays in front of them instead.
    if (flb1->Directory() != before || IsExistingFolder(Edit1->text()))
        flb1->Files()->setFocus(Qt::OtherFocusReason);
}

void TForm1::RadioButton1Click()
{
    flb1->SetViewType(QStringLiteral("List"));
}

void TForm1::RadioButton2Click()
{
    flb1->SetViewType(QStringLiteral("Biglist"));
}

void TForm1::RadioButton3Click()
{
    flb1->SetViewType(QStringLiteral("Imagelist"));
}

void TForm1::CheckBox1Click()
{
    flb1->frUseAutoColumn = CheckBox1->isChecked();
    flb1->ArrangeColumns();
    if (flb1->ViewType() == QStringLiteral("Imagelist")) {
        // Switching away and back applies the cell layout and re-reads the folder.
        flb1->SetViewType(QStringLiteral("List"));
        flb1->SetViewType(QStringLiteral("Imagelist"));
    }
}
