/*
 * Builds and runs a fixed-layout window that asks for one line of text: a pale yellow band with an
 * icon and the caller's prompt, an entry box, OK and Abbrechen, and a folder button that starts
 * hidden. The constructor places every widget at absolute pixel positions. The folder button calls
 * bnDirClick, which picks a root folder from the prompt's wording and goes through the virtual
 * BrowseFolder, so a subclass can swap in its own picker. Each time the window is shown, it is
 * centred on the primary screen and the focus goes back to the entry.
 */
#include "frames/nv_FrameInput.h"

#include <QFocusEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

#include "platform/PlaceIcons.h"

namespace {

// The entry keeps its text unselected when it gets the focus, also by Tab: a caller's
// initial text is to be edited, not replaced by the first key.
class TInputEdit : public QLineEdit
{
public:
    using QLineEdit::QLineEdit;

protected:
    void focusInEvent(QFocusEvent* event) override
    {
        QLineEdit::focusInEvent(event);
        // The base handler runs first, so a selection it makes on keyboard focus is cleared
        // afterwards; mouse focus is left alone because the click has already placed the cursor.
        if (hasSelectedText() && event->reason() != Qt::MouseFocusReason) {
            deselect();
            setCursorPosition(text().size());
        }
    }
};

} // namespace

TFrameInput::TFrameInput(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint
                          | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("FrameInput"));
    setWindowTitle(QStringLiteral("Bearbeiten..."));
    QFont formFont(QStringLiteral("MS Sans Serif"));
    formFont.setPixelSize(13);
    setFont(formFont);
    // Every child below uses absolute coordinates inside this 504 x 231 area, so a change of size
    // means moving the children by hand.
    setFixedSize(504, 231);

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(0, 0, 504, 73);
    // Without auto-fill the band's Window colour would not be painted.
    Panel1->setAutoFillBackground(true);
    QPalette band = Panel1->palette();
    band.setColor(QPalette::Window, QColor(255, 255, 225));
    band.setColor(QPalette::WindowText, Qt::black);
    Panel1->setPalette(band);

    Image1 = new QLabel(Panel1);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(15, 16, 24, 24);
    Image1->setPixmap(PlaceIcon(TPlaceIcon::Pencil, 24, Image1->devicePixelRatioF()));

    lbPrompt = new QLabel(QStringLiteral("lbPrompt"), Panel1);
    lbPrompt->setObjectName(QStringLiteral("lbPrompt"));
    // The label spans x 47 to 497 inside the 504-wide band; wrapped text taller than 53 pixels is
    // cut off.
    lbPrompt->setGeometry(47, 16, 450, 53);
    lbPrompt->setWordWrap(true);
    lbPrompt->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Prompts are the caller's texts: never read as markup.
    lbPrompt->setTextFormat(Qt::PlainText);

    Label2 = new QLabel(QStringLiteral("Eingabe:"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->move(16, 89);
    Label2->adjustSize();

    edInput = new TInputEdit(this);
    edInput->setObjectName(QStringLiteral("edInput"));
    edInput->setGeometry(16, 107, 436, 24);

    BitBtn1 = new QPushButton(QStringLiteral("OK"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setGeometry(16, 181, 105, 30);
    // As the default button, Enter in the entry accepts the window.
    BitBtn1->setDefault(true);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);

    BitBtn2 = new QPushButton(QStringLiteral("Abbrechen"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setGeometry(128, 181, 105, 30);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);

    bnDir = new QToolButton(this);
    bnDir->setObjectName(QStringLiteral("bnDir"));
    bnDir->setGeometry(458, 105, 28, 26);
    bnDir->setAutoRaise(true);
    // With no focus, Tab moves only through the entry, OK and Abbrechen, in the order set below.
    bnDir->setFocusPolicy(Qt::NoFocus);
    bnDir->setIcon(PlaceIconSet(TPlaceIcon::OpenFolder, 16));
    bnDir->setIconSize(QSize(16, 16));
    bnDir->hide();
    connect(bnDir, &QToolButton::clicked, this, [this] { bnDirClick(); });

    setTabOrder(edInput, BitBtn1);
    setTabOrder(BitBtn1, BitBtn2);
    edInput->setFocus();
}

void TFrameInput::bnDirClick()
{
    // The match is case-sensitive: "Netzwerkpfad" browses the network folders, but "netzwerk"
    // browses from the desktop.
    const bool network = lbPrompt->text().contains(QLatin1String("Netz"), Qt::CaseSensitive);
    const QString chosen = network
        ? BrowseFolder(TSpecialFolder::Network, QStringLiteral("Netzwerkort wählen:"))
        : BrowseFolder(TSpecialFolder::Desktop, QStringLiteral("Wählen Sie ein Verzeichnis aus:"));
    // An empty result means the pick was cancelled, and the entry keeps its text.
    if (!chosen.isEmpty())
        edInput->setText(chosen);
}

QString TFrameInput::BrowseFolder(TSpecialFolder root, const QString& title)
{
    return ShellBrowseFolder(root, title);
}

void TFrameInput::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        QRect frame = frameGeometry();
        // frameGeometry includes the title bar, and it is read after the base showEvent so the
        // frame already exists.
        frame.moveCenter(area.center());
        move(frame.topLeft());
    }
    // OtherFocusReason is not a mouse reason, so TInputEdit deselects the caller's text here too.
    edInput->setFocus(Qt::OtherFocusReason);
}
