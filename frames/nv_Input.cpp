#include "frames/nv_Input.h"

TnvInput::TnvInput(QWidget* parent) : TFrameInput(parent)
{
    setObjectName(QStringLiteral("nvInput"));
}

QString TnvInput::BrowseFolder(TSpecialFolder root, const QString& title)
{
    // This picker is never given a start folder, even while another caller's is set.
    const QString start = BrowseStartDir;
    BrowseStartDir.clear();
    const QString chosen = ShellBrowseFolder(root, title);
    BrowseStartDir = start;
    return chosen;
}
