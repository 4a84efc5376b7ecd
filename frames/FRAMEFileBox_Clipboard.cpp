// Files between programs: copying the selected files to the clipboard and pasting
// files from it into the shown folder, and dragging files out of the list and into it.

#include "frames/FRAMEFileBox.h"

#include <QClipboard>
#include <QDrag>
#include <QFontMetricsF>
#include <QMimeData>
#include <QPainter>
#include <QGuiApplication>
#include <QPointer>

#include "platform/FileTransfer.h"
#include "platform/Paths.h"
#include "platform/ShellIcons.h"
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

// ---- drag and drop ------------------------------------------------------------------------

QMimeData* TFrame_FileBox::NewDragMimeData() const
{
    QStringList names;
    for (int i = 0; i < FFiles->Count(); ++i)
        if (FFiles->Selected(i))
            names << GetFullFileName(i);
    return names.isEmpty() ? nullptr : NewFileListMimeData(names);
}

QPixmap TFrame_FileBox::DragPicture() const
{
    int row = FFiles->ItemIndex();
    int count = 0;
    for (int i = 0; i < FFiles->Count(); ++i) {
        if (!FFiles->Selected(i))
            continue;
        ++count;
        if (row < 0 || !FFiles->Selected(row))
            row = i;
    }
    if (count == 0)
        return {};
    constexpr int Side = 64;
    const qreal ratio = devicePixelRatioF();
    QPixmap picture;
    const TFR_FileInfo* info = FFiles->Objects(row);
    if (info && !info->Thumbnail.isNull()) {
        picture = QPixmap::fromImage(info->Thumbnail.scaled(QSize(Side, Side) * ratio,
                                                            Qt::KeepAspectRatio,
                                                            Qt::SmoothTransformation));
        picture.setDevicePixelRatio(ratio);
    } else {
        picture = FileTypeIcon(GetFullFileName(row), true, ratio);
    }
    if (count == 1 || picture.isNull())
        return picture;
    // The number of files dragged, in a small disc at the picture's lower right.
    const QSizeF size = picture.deviceIndependentSize();
    const QString text = QString::number(count);
    QPixmap marked(((size + QSizeF(12, 12)) * ratio).toSize());
    marked.setDevicePixelRatio(ratio);
    marked.fill(Qt::transparent);
    QPainter painter(&marked);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawPixmap(QPointF(0, 0), picture);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(11);
    painter.setFont(font);
    const qreal width = std::max<qreal>(20, QFontMetricsF(font).horizontalAdvance(text) + 10);
    const QRectF disc(size.width() + 12 - width, size.height() - 8, width, 20);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Highlight));
    painter.drawRoundedRect(disc, 10, 10);
    painter.setPen(palette().color(QPalette::HighlightedText));
    painter.drawText(disc, Qt::AlignCenter, text);
    return marked;
}

void TFrame_FileBox::StartFileDrag()
{
    QMimeData* data = NewDragMimeData();
    if (!data)
        return;
    QPointer<QDrag> drag = new QDrag(this);
    drag->setMimeData(data);
    const QPixmap picture = DragPicture();
    if (!picture.isNull()) {
        drag->setPixmap(picture);
        drag->setHotSpot(QPoint(int(picture.deviceIndependentSize().width() / 2),
                                int(picture.deviceIndependentSize().height()) + 4));
    }
    // Another program may move the files away; the folder's watch tells the list.
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    if (drag)
        drag->deleteLater();
}

void TFrame_FileBox::DropFiles(const QStringList& files, Qt::DropAction action)
{
    if (files.isEmpty() || FDirectory.isEmpty())
        return;
    QPointer<TFrame_FileBox> self(this);
    DropFilesInto(files, FDirectory, action, this);
    // The copy's dialogs run the event loop, in which the host may have closed the panel.
    if (self)
        ReadDirectory();
}
