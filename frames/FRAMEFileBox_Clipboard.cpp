// The file menu's clipboard side: copying the selected files to the clipboard and pasting
// files from it into the shown folder.

#include "frames/FRAMEFileBox.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

#include "platform/FileTransfer.h"
#include "platform/Paths.h"
#include "tools/nv_FrameTools.h"

void CopyFilesToClipboard(const QStringList& fullNames)
{
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setMimeData(NewFileListMimeData(fullNames));
}

void TFrame_FileBox::mnu_CopyFileClick()
{
    QStringList names;
    for (int i = 0; i < FFiles->Count(); ++i)
        if (FFiles->Selected(i))
            names << GetFullFileName(i);
    CopyFilesToClipboard(names);
}

void TFrame_FileBox::mnu_InsertFileClick()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard || FDirectory.isEmpty())
        return;
    const QStringList files = FileListFromMimeData(clipboard->mimeData());
    if (files.isEmpty())
        return;

    // Files copied from the shown folder are pasted beside themselves under new names
    // instead of asking to replace them.
    const QString first = files.first();
    const QString firstFolder = first.left(first.lastIndexOf(u'/') + 1);
    const bool sameFolder =
        FoldPathCase(IncludeBackslash(firstFolder)) == FoldPathCase(IncludeBackslash(FDirectory));

    QPointer<TFrame_FileBox> self(this);
    CopyFilesInto(files, FDirectory, sameFolder ? TCollision::Rename : TCollision::Ask, this);
    // The copy's dialogs run the event loop, in which the host may have closed the panel.
    if (self)
        ReadDirectory();
}
