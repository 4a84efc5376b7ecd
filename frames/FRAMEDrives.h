#pragma once
// TFrame_Drives: a strip of small flat buttons, one per mounted volume a user picks from,
// preceded by a network button when a network is up. A click reports the volume's mount
// point, or the network folder the user names, to the host. The buttons are made once, with
// the panel; the strip wraps into further rows when the panel is too narrow, and the panel's
// height follows.

#include <QWidget>
#include <functional>

class QFrame;
class QToolButton;
struct TVolume;

class TFrame_Drives : public QWidget
{
    Q_OBJECT
public:
    explicit TFrame_Drives(QWidget* parent = nullptr);

    // The text last reported: a mount point or a network folder; empty at start.
    QString SelectedDrive;
    // Called after every click on a drive or network button, with SelectedDrive.
    std::function<void(const QString& drive)> OnDriveSelect;

    // The drive buttons in creation order (the network button first when there is one).
    QList<QToolButton*> DriveButtons() const { return FButtons; }
    QToolButton* NetworkButton() const { return FNetworkButton; }
    // The number of rows of the last layout.
    int RowCount() const { return FRows; }

    // Controls, owned by the panel: the bar, the template of every drive button and the
    // hidden buttons that hold the glyphs by kind.
    QFrame* pnDriveBar = nullptr;
    QToolButton* bnDrive = nullptr;
    QToolButton* gl0 = nullptr;    // floppy
    QToolButton* gl1 = nullptr;    // fixed
    QToolButton* gl2 = nullptr;    // removable
    QToolButton* gl3 = nullptr;    // network drive
    QToolButton* gl4 = nullptr;    // CD-ROM
    QToolButton* glNet = nullptr;  // the network button

    void CreateDriveButtons();
    void bnDriveClick(QToolButton* button);
    void pnDriveBarResize();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QToolButton* AddDriveButton(const QString& caption, const QString& hint,
                                const QToolButton* glyph);
    void AddVolumeButton(const TVolume& volume);

    QList<QToolButton*> FButtons;
    QToolButton* FNetworkButton = nullptr;
    bool FArranging = false;
    int FRows = 1;
};
