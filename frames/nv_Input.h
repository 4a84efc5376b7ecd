#pragma once
// TnvInput: the same one-line input window as TFrameInput, whose folder button uses the
// general tools' picker, which never preselects a start folder. The drive bar's network
// button asks through it.

#include "frames/nv_FrameInput.h"

class TnvInput : public TFrameInput
{
    Q_OBJECT
public:
    explicit TnvInput(QWidget* parent = nullptr);

protected:
    QString BrowseFolder(TSpecialFolder root, const QString& title) override;
};
