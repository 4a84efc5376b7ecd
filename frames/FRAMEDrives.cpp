#include "frames/FRAMEDrives.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "frames/nv_Input.h"
#include "platform/Paths.h"
#include "platform/PlaceIcons.h"
#include "platform/Volumes.h"
#include "tools/nv_FrameTools.h"

namespace {

const char* const MountPointProperty = "MountPoint";
const char* const DriveKindProperty = "DriveKind";

// The kind of drive as a screen reader names it, before the drive's own name.
QString DriveKindWord(TDriveKind kind)
{
    switch (kind) {
    case TDriveKind::Floppy: return QStringLiteral("Diskettenlaufwerk");
    case TDriveKind::Removable: return QStringLiteral("Wechselmedium");
    case TDriveKind::Fixed: return QStringLiteral("Laufwerk");
    case TDriveKind::Remote: return QStringLiteral("Netzlaufwerk");
    case TDriveKind::CDRom: return QStringLiteral("CD-ROM");
    case TDriveKind::RamDisk: return QStringLiteral("RAM-Laufwerk");
    case TDriveKind::None: break;
    }
    return {};
}

// Where the button leads and, as far as it can be asked without waiting, the room left
// there. A network file system is not asked: a server that does not answer would hold up
// the window.
void DescribeDrive(QToolButton* button)
{
    QString description = button->toolTip();
    if (description.endsWith(QLatin1String("...")))
        description.chop(3);
    const auto kind = TDriveKind(button->property(DriveKindProperty).toInt());
    if (kind != TDriveKind::Remote && kind != TDriveKind::None) {
        const QString free = GetDiskFreeText(button->property(MountPointProperty).toString());
        if (!free.isEmpty())
            description += QStringLiteral(", %1 frei").arg(free);
    }
    button->setAccessibleDescription(description);
}

QToolButton* GlyphButton(QWidget* parent, const char* name, TPlaceIcon picture)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setIcon(PlaceIconSet(picture, 16));
    button->hide();
    return button;
}

// A flat button that writes its caption and puts its glyph to the right of it, the pair
// centred, two pixels apart.
class TDriveButton : public QToolButton
{
public:
    using QToolButton::QToolButton;
    static constexpr int Spacing = 2;
    static constexpr int Glyph = 16;

    QSize sizeHint() const override
    {
        const int text = fontMetrics().horizontalAdvance(text_());
        const int glyph = icon().isNull() ? 0 : Glyph + (text_().isEmpty() ? 0 : Spacing);
        return QSize(text + glyph + 10, std::max(Glyph, fontMetrics().height()) + 6);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QStylePainter painter(this);
        QStyleOptionToolButton option;
        initStyleOption(&option);
        // The frame as the style draws a raised button under the mouse; caption and glyph are
        // ours.
        option.text.clear();
        option.icon = QIcon();
        painter.drawComplexControl(QStyle::CC_ToolButton, option);
        const QString caption = text_();
        const int textWidth = fontMetrics().horizontalAdvance(caption);
        const bool glyph = !icon().isNull();
        const int total = textWidth + (glyph ? Glyph + (caption.isEmpty() ? 0 : Spacing) : 0);
        int x = (width() - total) / 2;
        if (isDown())
            x += 1;
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                       QPalette::ButtonText));
        painter.drawText(QRect(x, 0, textWidth, height()), Qt::AlignLeft | Qt::AlignVCenter,
                         caption);
        if (glyph)
            painter.drawPixmap(
                SnapToDevicePixel(painter, QPointF(x + total - Glyph, (height() - Glyph) / 2)),
                icon().pixmap(QSize(Glyph, Glyph), devicePixelRatioF()));
    }

private:
    QString text_() const { return text(); }
};

void SetFontColour(QToolButton* button, const QColor& colour)
{
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, colour);
    palette.setColor(QPalette::WindowText, colour);
    button->setPalette(palette);
}

} // namespace

TFrame_Drives::TFrame_Drives(QWidget* parent) : QWidget(parent)
{
    resize(443, 29);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);

    pnDriveBar = new QFrame(this);
    pnDriveBar->setObjectName(QStringLiteral("pnDriveBar"));
    pnDriveBar->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pnDriveBar->setLineWidth(1);
    layout->addWidget(pnDriveBar);

    bnDrive = new QToolButton(pnDriveBar);
    bnDrive->setObjectName(QStringLiteral("bnDrive"));
    bnDrive->setGeometry(3, 3, 30, 22);
    bnDrive->setAutoRaise(true);
    bnDrive->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QFont templateFont(QStringLiteral("Arial"));
    templateFont.setPointSize(7);
    templateFont.setBold(false);
    templateFont.setItalic(false);
    bnDrive->setFont(templateFont);
    bnDrive->hide();

    gl0 = GlyphButton(pnDriveBar, "gl0", TPlaceIcon::Floppy);
    gl1 = GlyphButton(pnDriveBar, "gl1", TPlaceIcon::HardDisk);
    gl2 = GlyphButton(pnDriveBar, "gl2", TPlaceIcon::Removable);
    gl3 = GlyphButton(pnDriveBar, "gl3", TPlaceIcon::NetworkDrive);
    gl4 = GlyphButton(pnDriveBar, "gl4", TPlaceIcon::CDRom);
    glNet = GlyphButton(pnDriveBar, "glNet", TPlaceIcon::Network);

    CreateDriveButtons();
    pnDriveBar->installEventFilter(this);
    setFixedHeight(bnDrive->height() + 4 + 2);
}

QToolButton* TFrame_Drives::AddDriveButton(const QString& caption, const QString& hint,
                                           const QToolButton* glyph)
{
    const int n = int(FButtons.size());
    auto* button = new TDriveButton(pnDriveBar);
    button->setObjectName(bnDrive->objectName() + QStringLiteral("Drive") + QString::number(n));
    button->setAutoRaise(true);
    QFont font(QStringLiteral("Courier New"));
    font.setPointSize(7);
    button->setFont(font);
    button->setText(caption);
    button->setToolTip(hint);
    // Tab reaches the drives; a click leaves the focus where it was.
    button->setFocusPolicy(Qt::TabFocus);
    if (glyph) {
        button->setIcon(glyph->icon());
        button->setIconSize(QSize(16, 16));
    }
    // As wide as the caption needs: mount points have names of any length.
    button->setFixedSize(std::max(bnDrive->width(), button->sizeHint().width()),
                         bnDrive->height());
    button->move(bnDrive->x() + n * (bnDrive->width() + 2), 3);
    button->show();
    connect(button, &QToolButton::clicked, this, [this, button] { bnDriveClick(button); });
    FButtons.append(button);
    return button;
}

void TFrame_Drives::AddVolumeButton(const TVolume& volume)
{
    const QString name = VolumeCaption(volume);
    QToolButton* button = nullptr;
    switch (volume.Kind) {
    case TDriveKind::Floppy:
        button = AddDriveButton(name, name + QStringLiteral(": Diskettenlaufwerk anzeigen..."),
                                gl0);
        break;
    case TDriveKind::Removable:
        button = AddDriveButton(name, name + QStringLiteral(": Wechselmedium anzeigen..."), gl2);
        // Red when a medium could be read at creation; the colour is not updated later.
        SetFontColour(button, IsDirAccessible(IncludeBackslash(volume.MountPoint))
                                  ? QColor(Qt::red)
                                  : QColor(Qt::gray));
        break;
    case TDriveKind::Fixed:
        button = AddDriveButton(name, name + QStringLiteral(": Laufwerk anzeigen..."), gl1);
        break;
    case TDriveKind::Remote:
        button = AddDriveButton(name, name + QStringLiteral(": Netzlaufwerk anzeigen..."), gl3);
        SetFontColour(button, Qt::blue);
        break;
    case TDriveKind::CDRom:
        button = AddDriveButton(name, name + QStringLiteral(": CD-ROM anzeigen..."), gl4);
        SetFontColour(button, Qt::blue);
        break;
    case TDriveKind::RamDisk:
        button = AddDriveButton(name, QStringLiteral("RAM-Laufwerk anzeigen..."), nullptr);
        break;
    case TDriveKind::None:
        return;
    }
    button->setProperty(MountPointProperty, volume.MountPoint);
    button->setProperty(DriveKindProperty, int(volume.Kind));
    button->setAccessibleName(DriveKindWord(volume.Kind) + QLatin1Char(' ') + name);
    DescribeDrive(button);
    // The free space is told anew whenever the keyboard comes to the button.
    button->installEventFilter(this);
}

void TFrame_Drives::CreateDriveButtons()
{
    if (IsNetworkPresent()) {
        FNetworkButton = AddDriveButton(QStringLiteral("\\"),
                                        QStringLiteral("Netzwerkort wählen..."), glNet);
        FNetworkButton->setAccessibleName(QStringLiteral("Netzwerk"));
        FNetworkButton->setAccessibleDescription(QStringLiteral("Netzwerkort wählen"));
    }
    for (const TVolume& volume : DriveVolumes()) {
        try {
            AddVolumeButton(volume);
        } catch (...) {
            // One volume that cannot be asked about costs its button, not the others.
        }
    }
}

bool TFrame_Drives::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == pnDriveBar && event->type() == QEvent::Resize)
        pnDriveBarResize();
    if (event->type() == QEvent::FocusIn && watched->property(MountPointProperty).isValid())
        DescribeDrive(static_cast<QToolButton*>(watched));
    return QWidget::eventFilter(watched, event);
}

void TFrame_Drives::pnDriveBarResize()
{
    if (isHidden() || FArranging)
        return;
    FArranging = true;
    const int h = bnDrive->height();
    // A resize while the host re-aligns to a new height is not lost: the loop lays out again
    // for the width the bar ends up with.
    for (int pass = 0; pass < 3; ++pass) {
        const int width = pnDriveBar->width();
        int x = 2;
        int row = 0;
        bool rowEmpty = true;
        for (QToolButton* button : std::as_const(FButtons)) {
            const int w = button->width();
            if (rowEmpty || x + w < width) {
                // Neighbours in a row overlap by one pixel.
                button->move(x, 3 + row * (h + 2));
                x += w - 1;
            } else {
                ++row;
                x = 2;
                button->move(x, 3 + row * (h + 2));
                x += w;
            }
            rowEmpty = false;
        }
        FRows = row + 1;
        const int barHeight = FRows * (h + 2) + 2;   // one row 26, two rows 50
        if (height() != barHeight + 2 || pnDriveBar->height() != barHeight) {
            pnDriveBar->setMinimumHeight(barHeight);
            // The host re-aligns on the layout request this posts. Not at once from here: this
            // runs inside the host's own layout pass, which would then finish with the sizes
            // it began with and undo the new ones.
            setFixedHeight(barHeight + 2);
        }
        if (pnDriveBar->width() == width)
            break;
    }
    FArranging = false;
    update();
}

void TFrame_Drives::bnDriveClick(QToolButton* button)
{
    if (!button)
        return;
    if (button != FNetworkButton) {
        // A volume unmounted since the strip was made still reports its mount point; the
        // receiver decides what an empty or missing folder means.
        SelectedDrive = button->property(MountPointProperty).toString();
    } else {
        QPointer<TFrame_Drives> self(this);
        auto input = std::make_unique<TnvInput>();
        input->setWindowTitle(QStringLiteral("Netzwerke"));
        input->lbPrompt->setText(QStringLiteral("Bitte wählen Sie einen Netzwerkort"));
        input->bnDir->show();
        const bool confirmed = input->exec() == QDialog::Accepted;
        const QString chosen = input->edInput->text();
        input.reset();
        if (!self)
            return;   // the host went away while the dialog was open
        if (confirmed && chosen.startsWith(u'/') && IsExistingFolder(chosen))
            SelectedDrive = chosen;
    }
    if (OnDriveSelect)
        OnDriveSelect(SelectedDrive);
}
