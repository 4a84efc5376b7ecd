// The file menu's clipboard side: copying the selected files to the clipboard and pasting
// files from it into the shown folder.

#include "frames/FRAMEFileBox.h"

void CopyFilesToClipboard(const QStringList& fullNames)
{
    (void)fullNames;
}

void TFrame_FileBox::mnu_CopyFileClick() {}

void TFrame_FileBox::mnu_InsertFileClick() {}
