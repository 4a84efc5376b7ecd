#include "platform/FileTransfer.h"

#include "platform/Paths.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocale>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QSysInfo>
#include <QTimer>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

namespace {

const char UriListFormat[] = "text/uri-list";
const char GnomeFormat[] = "x-special/gnome-copied-files";

// ---- reading URL lists ------------------------------------------------------------------

// The lines of a text list: LF or CR LF ends, empty lines dropped.
QList<QByteArray> Lines(const QByteArray& text)
{
    QList<QByteArray> lines;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            lines << line;
    }
    return lines;
}

bool StartsWithFileScheme(QByteArrayView text)
{
    return text.size() >= 5 && text.first(5).compare("file:", Qt::CaseInsensitive) == 0;
}

QStringList PathsFromUrlLines(const QList<QByteArray>& lines)
{
    QStringList paths;
    for (const QByteArray& line : lines) {
        const QByteArray url = line.trimmed();
        if (url.isEmpty() || url.startsWith('#'))
            continue;  // a comment of the URI list format
        const QString path = LocalPathFromUrl(url);
        if (!path.isEmpty())
            paths << path;
    }
    return paths;
}

// ---- copying -------------------------------------------------------------------------------

std::atomic<int> BlockDelayMs{0};

constexpr qint64 BlockSize = 1 << 20;
constexpr int NameMax = 255;   // bytes of one folder entry on every Linux file system we meet
constexpr qint64 ShowProgressAfterMs = 500;

QString ReasonFolder()
{
    return QStringLiteral("ist ein Ordner; Ordner werden nicht kopiert");
}

// The bytes for a system call, empty for a text holding U+0000 (no call takes it).
QByteArray OsName(const QString& path)
{
    QByteArray bytes = EncodeFileName(path);
    return bytes.contains('\0') ? QByteArray() : bytes;
}

bool WriteAll(int fd, const char* data, qint64 size, int& code)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            code = errno;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// Copies `in` to `out` from their current positions to the end. 0, ECANCELED or an errno.
int CopyData(int in, int out, bool inKernel, TCopyProgress& progress)
{
    std::unique_ptr<char[]> buffer;
    for (;;) {
        if (progress.Cancel.load())
            return ECANCELED;
        ssize_t n;
        if (inKernel) {
            n = ::copy_file_range(in, nullptr, out, nullptr, size_t(BlockSize), 0);
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS
                          || errno == EOPNOTSUPP || errno == EBADF)) {
                // Not between these two files: read and write, on from where it stopped.
                inKernel = false;
                continue;
            }
        } else {
            if (!buffer)
                buffer.reset(new char[BlockSize]);
            n = ::read(in, buffer.get(), size_t(BlockSize));
            int code = 0;
            if (n > 0 && !WriteAll(out, buffer.get(), n, code))
                return code;
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return 0;
        progress.Done += n;
        if (const int delay = BlockDelayMs.load(); delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
}

// Renames `from` to `to` unless `to` exists (then EEXIST), in one step where the file system
// allows it. 0 or an errno.
int RenameNoReplace(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
    // A file system without the flag: a hard link fails on an existing name as well.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
        return errno;
    // Nor links (FAT): test and rename, the best such a file system offers.
    struct stat st;
    if (::lstat(to.constData(), &st) == 0)
        return EEXIST;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

QString NameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

QString FolderOf(const QString& path)
{
    return path.left(path.lastIndexOf(u'/') + 1);
}

QString SizeText(qint64 bytes)
{
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

// ---- one paste: questions, progress and the final message ----------------------------

enum class TAnswer { Replace, ReplaceAll, Skip, Cancel };

class TCopyRun
{
public:
    TCopyRun(QWidget* owner, qint64 totalBytes, int fileCount, bool move)
        : FOwner(owner), FTotal(totalBytes), FCount(fileCount), FMove(move)
    {
    }
    ~TCopyRun() { delete FDialog.data(); }

    bool Cancelled() const { return FDialog && FDialog->wasCanceled(); }

    TAnswer Ask(const QString& target)
    {
        QPointer<QMessageBox> box = new QMessageBox(
            QMessageBox::Question, QStringLiteral("Datei ersetzen"),
            QStringLiteral("Im Ordner „%1“ gibt es bereits eine Datei „%2“.\n\n"
                           "Soll sie durch die %3 Datei ersetzt werden?")
                .arg(FolderOf(target).size() > 1 ? FolderOf(target).chopped(1)
                                                 : FolderOf(target),
                     NameOf(target), FMove ? QStringLiteral("verschobene")
                                           : QStringLiteral("kopierte")),
            QMessageBox::NoButton, FOwner);
        QPushButton* replace = box->addButton(QStringLiteral("Ersetzen"), QMessageBox::AcceptRole);
        QPushButton* replaceAll =
            box->addButton(QStringLiteral("Alle ersetzen"), QMessageBox::AcceptRole);
        QPushButton* skip = box->addButton(QStringLiteral("Überspringen"), QMessageBox::RejectRole);
        QPushButton* cancel = box->addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
        // Enter never destroys a file; Escape stops the whole paste.
        box->setDefaultButton(skip);
        box->setEscapeButton(cancel);
        box->exec();
        if (!box)
            return TAnswer::Cancel;
        QAbstractButton* clicked = box->clickedButton();
        delete box.data();
        if (clicked == replace)
            return TAnswer::Replace;
        if (clicked == replaceAll)
            return TAnswer::ReplaceAll;
        if (clicked == skip)
            return TAnswer::Skip;
        return TAnswer::Cancel;
    }

    // Copies one file on a worker thread while this thread runs the event loop: without user
    // input until the progress dialog (modal) is up, so nothing can start a second paste or
    // close the window underneath.
    TCopyResult Copy(const QString& source, const QString& target, bool replace, int index,
                     QString* error)
    {
        TCopyProgress progress;
        std::atomic<bool> finished{false};
        TCopyResult result = TCopyResult::Failed;
        QString reason;
        QEventLoop loop;
        FCurrent = &progress;
        FName = NameOf(target);
        FIndex = index;
        FClock.start();
        std::thread worker([&] {
            result = CopyOneFile(source, target, replace, progress, &reason);
            finished = true;
            QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
        });
        bool inputAllowed = false;
        QTimer tick;
        tick.setInterval(50);
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            Update();
            // Once the dialog is up, the loop must take clicks: on its Cancel button.
            if (!inputAllowed && FDialog && FDialog->isVisible())
                loop.quit();
        });
        tick.start();
        while (!finished.load()) {
            inputAllowed = FDialog && FDialog->isVisible();
            loop.exec(inputAllowed ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
        }
        worker.join();
        FSpentMs += FClock.elapsed();
        FDoneBefore += progress.Done.load();
        FCurrent = nullptr;
        Update();
        if (error)
            *error = reason;
        return result;
    }

    void Failed(const QString& source, const QString& reason)
    {
        FReport.Failed << TCopyFailure{source, reason};
    }

    TCopyReport& Report() { return FReport; }

    void CloseProgress()
    {
        delete FDialog.data();
    }

    void ShowFailures()
    {
        if (FReport.Failed.isEmpty())
            return;
        // One message for the whole paste; a long list is cut so the box still fits.
        constexpr int MaxLines = 20;
        QStringList lines;
        for (const TCopyFailure& failure : FReport.Failed) {
            if (lines.size() == MaxLines) {
                lines << QStringLiteral("... und %1 weitere").arg(FReport.Failed.size() - MaxLines);
                break;
            }
            lines << QStringLiteral("%1: %2").arg(failure.Source, failure.Reason);
        }
        const QString done = FMove ? QStringLiteral("verschoben") : QStringLiteral("kopiert");
        const QString text = (FReport.Failed.size() == 1
                                  ? QStringLiteral("Eine Datei wurde nicht %1:\n\n").arg(done)
                                  : QStringLiteral("%1 Dateien wurden nicht %2:\n\n")
                                        .arg(FReport.Failed.size())
                                        .arg(done))
                             + lines.join(u'\n');
        QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Warning, Title(), text,
                                                    QMessageBox::Ok, FOwner);
        box->exec();
        delete box.data();
    }

private:
    void Update()
    {
        const qint64 spent = FSpentMs + (FCurrent ? FClock.elapsed() : 0);
        if (!FDialog && FCurrent && spent >= ShowProgressAfterMs) {
            FDialog = new QProgressDialog(FOwner);
            FDialog->setWindowTitle(Title());
            FDialog->setCancelButtonText(QStringLiteral("Abbrechen"));
            FDialog->setWindowModality(Qt::ApplicationModal);
            FDialog->setAutoClose(false);
            FDialog->setAutoReset(false);
            FDialog->setMinimumDuration(0);
            FDialog->setRange(0, 1000);
            FDialog->setMinimumWidth(420);
            QObject::connect(FDialog, &QProgressDialog::canceled, FDialog, [this] {
                if (FCurrent)
                    FCurrent->Cancel = true;
            });
            // Escape closes a dialog without its cancel signal.
            QProgressDialog* dialog = FDialog;
            QObject::connect(dialog, &QDialog::rejected, dialog, [dialog] { dialog->cancel(); });
            FDialog->show();
        }
        if (!FDialog)
            return;
        if (FDialog->wasCanceled()) {
            if (FCurrent)
                FCurrent->Cancel = true;
            return;
        }
        const qint64 done = FDoneBefore + (FCurrent ? FCurrent->Done.load() : 0);
        const qint64 total = std::max(FTotal, done);
        FDialog->setValue(total > 0 ? int(done * 1000 / total) : 0);
        // A long name must not stretch the dialog across the screen.
        const QString name =
            FDialog->fontMetrics().elidedText(FName, Qt::ElideMiddle, 360);
        FDialog->setLabelText(QStringLiteral("%1 „%2“ (Datei %3 von %4)\n%5 von %6")
                                  .arg(FMove ? QStringLiteral("Verschiebe")
                                             : QStringLiteral("Kopiere"))
                                  .arg(name)
                                  .arg(FIndex + 1)
                                  .arg(FCount)
                                  .arg(SizeText(done), SizeText(total)));
    }

    QString Title() const
    {
        return FMove ? QStringLiteral("Verschieben") : QStringLiteral("Kopieren");
    }

    QPointer<QWidget> FOwner;
    qint64 FTotal;
    int FCount;
    bool FMove;
    qint64 FDoneBefore = 0;
    qint64 FSpentMs = 0;
    QElapsedTimer FClock;
    TCopyProgress* FCurrent = nullptr;
    QString FName;
    int FIndex = 0;
    QPointer<QProgressDialog> FDialog;
    TCopyReport FReport;
};

// The first "- Kopie" name in `folder` that no entry (not even a broken link) holds.
QString FreeCopyName(const QString& folder, const QString& name)
{
    for (int n = 1;; ++n) {
        const QString candidate = folder + CopyNameFor(name, n);
        struct stat st;
        if (n >= 100000 || ::lstat(OsName(candidate).constData(), &st) != 0)
            return candidate;
    }
}

} // namespace

// ---- file lists on the clipboard --------------------------------------------------------

QByteArray FileUrl(const QString& path)
{
    // Everything but the unreserved characters and the delimiters is escaped, byte by byte.
    return QByteArrayLiteral("file://") + EncodeFileName(path).toPercentEncoding("/");
}

QString LocalPathFromUrl(QByteArrayView url)
{
    if (!StartsWithFileScheme(url))
        return {};
    QByteArrayView rest = url.sliced(5);
    if (rest.startsWith("//")) {
        rest = rest.sliced(2);
        const qsizetype slash = rest.indexOf('/');
        if (slash < 0)
            return {};
        const QByteArrayView host = rest.first(slash);
        if (!host.isEmpty() && host.compare("localhost", Qt::CaseInsensitive) != 0
            && host.compare(QSysInfo::machineHostName().toUtf8(), Qt::CaseInsensitive) != 0)
            return {};
        rest = rest.sliced(slash);
    }
    if (!rest.startsWith('/'))
        return {};
    const QByteArray bytes = QByteArray::fromPercentEncoding(rest.toByteArray());
    if (bytes.contains('\0'))
        return {};
    return DecodeFileName(bytes);
}

QMimeData* NewFileListMimeData(const QStringList& paths)
{
    QByteArray uris;
    QByteArray gnome("copy");
    QStringList lines;
    for (const QString& path : paths) {
        const QByteArray url = FileUrl(path);
        uris += url + "\r\n";
        gnome += '\n' + url;
        lines << path;
    }
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(UriListFormat), uris);
    data->setData(QString::fromLatin1(GnomeFormat), gnome);
    data->setText(lines.join(u'\n'));
    return data;
}

QStringList FileListFromMimeData(const QMimeData* data)
{
    if (!data)
        return {};
    const QString uriFormat = QString::fromLatin1(UriListFormat);
    if (data->hasFormat(uriFormat)) {
        const QStringList paths = PathsFromUrlLines(Lines(data->data(uriFormat)));
        if (!paths.isEmpty())
            return paths;
    }
    const QString gnomeFormat = QString::fromLatin1(GnomeFormat);
    if (data->hasFormat(gnomeFormat)) {
        QList<QByteArray> lines = Lines(data->data(gnomeFormat));
        // The first line says "copy" or "cut"; a cut is copied all the same.
        if (!lines.isEmpty() && !StartsWithFileScheme(lines.first()))
            lines.removeFirst();
        const QStringList paths = PathsFromUrlLines(lines);
        if (!paths.isEmpty())
            return paths;
    }
    if (data->hasText()) {
        QStringList paths;
        for (const QString& line : data->text().split(u'\n')) {
            QString text = line;
            if (text.endsWith(u'\r'))
                text.chop(1);
            // Other lines (a header some file managers put first, prose) are no file names.
            if (text.startsWith(u'/'))
                paths << text;
            else if (StartsWithFileScheme(text.toUtf8()))
                if (const QString path = LocalPathFromUrl(text.trimmed().toUtf8()); !path.isEmpty())
                    paths << path;
        }
        return paths;
    }
    return {};
}

// ---- copying files into a folder --------------------------------------------------------

QString CopyNameFor(const QString& name, int n)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    // A leading dot makes a hidden name, not an extension.
    QString stem = dot > 0 ? name.left(dot) : name;
    QString ext = dot > 0 ? name.mid(dot) : QString();
    const QString words = n <= 1 ? QStringLiteral(" - Kopie")
                                 : QStringLiteral(" - Kopie (%1)").arg(n);
    const auto bytes = [&] { return EncodeFileName(stem + words + ext).size(); };
    const auto chopOne = [](QString& text) {
        const bool pair = text.size() >= 2 && text.back().isLowSurrogate()
                          && text[text.size() - 2].isHighSurrogate();
        text.chop(pair ? 2 : 1);
    };
    while (bytes() > NameMax && !stem.isEmpty())
        chopOne(stem);
    while (bytes() > NameMax && !ext.isEmpty())
        chopOne(ext);
    return stem + words + ext;
}

TCopyResult CopyOneFile(const QString& source, const QString& target, bool replace,
                        TCopyProgress& progress, QString* error)
{
    const auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return TCopyResult::Failed;
    };
    const auto failCode = [&](int code) { return fail(qt_error_string(code)); };

    const QByteArray from = OsName(source);
    const QByteArray to = OsName(target);
    if (from.isEmpty() || to.isEmpty())
        return failCode(ENOENT);

    // Never waits for the writer of a FIFO; such a file is refused below anyway.
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (in < 0)
        return failCode(errno);
    const auto closeIn = qScopeGuard([in] { ::close(in); });
    struct stat st;
    if (::fstat(in, &st) != 0)
        return failCode(errno);
    if (S_ISDIR(st.st_mode))
        return fail(ReasonFolder());
    if (!S_ISREG(st.st_mode))
        return fail(QStringLiteral("ist keine gewöhnliche Datei"));
    if (const int flags = ::fcntl(in, F_GETFL); flags != -1)
        ::fcntl(in, F_SETFL, flags & ~O_NONBLOCK);

    struct stat existing;
    if (::stat(to.constData(), &existing) == 0) {
        if (SameFile(st, existing))
            return TCopyResult::SameFile;
        if (!replace)
            return TCopyResult::Exists;
        if (S_ISDIR(existing.st_mode))
            return fail(QStringLiteral("im Zielordner gibt es einen Ordner dieses Namens"));
    } else if (!replace) {
        // A broken link holds the name as well; it is not replaced without being asked.
        if (::lstat(to.constData(), &existing) == 0)
            return TCopyResult::Exists;
    }

    // Hidden, so that a re-read of the folder meanwhile does not list the half copy.
    QByteArray temp = to.left(to.lastIndexOf('/') + 1) + ".fileframes-copy-XXXXXX";
    const int out = ::mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0)
        return failCode(errno);
    bool outOpen = true;
    auto dropTemp = qScopeGuard([&] {
        if (outOpen)
            ::close(out);
        ::unlink(temp.constData());
    });

    // Pseudo files report no size but have contents; only read() gets those.
    const int code = CopyData(in, out, st.st_size > 0, progress);
    if (code == ECANCELED)
        return TCopyResult::Cancelled;
    if (code != 0)
        return failCode(code);

    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::fchmod(out, st.st_mode & 0777) != 0 || ::futimens(out, times) != 0)
        return failCode(errno);
    // The file it replaces is gone once renamed over: the copy must be on disk before.
    if (replace && ::fdatasync(out) != 0)
        return failCode(errno);
    outOpen = false;
    if (::close(out) != 0)
        return failCode(errno);
    if (progress.Cancel.load())
        return TCopyResult::Cancelled;

    if (replace) {
        if (::rename(temp.constData(), to.constData()) != 0)
            return failCode(errno);
    } else if (const int renamed = RenameNoReplace(temp, to); renamed != 0) {
        if (renamed == EEXIST)
            return TCopyResult::Exists;
        return failCode(renamed);
    }
    dropTemp.dismiss();
    return TCopyResult::Copied;
}

void SetCopyBlockDelay(std::chrono::milliseconds delay)
{
    BlockDelayMs = int(delay.count());
}

// A move within one file system: the name changes folder, nothing is copied. Empty when it
// cannot be done so (another file system, or a file system without the no-replace rename),
// and the file is copied and then removed instead.
std::optional<TCopyResult> RenameInto(const QByteArray& from, const QByteArray& to, bool replace,
                                      QString* error)
{
    const int rc = replace ? ::rename(from.constData(), to.constData())
                           : ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(),
                                         RENAME_NOREPLACE);
    if (rc == 0)
        return TCopyResult::Copied;
    const int code = errno;
    if (code == EEXIST)
        return TCopyResult::Exists;
    if (code == EXDEV || code == EINVAL || code == ENOSYS)
        return std::nullopt;
    if (error)
        *error = qt_error_string(code);
    return TCopyResult::Failed;
}

TCopyReport CopyFilesInto(const QStringList& sources, const QString& folder, TCollision collision,
                          QWidget* owner, TTransfer transfer)
{
    const bool move = transfer == TTransfer::Move;
    const QString targetFolder = folder.endsWith(u'/') ? folder : folder + u'/';
    qint64 total = 0;
    for (const QString& source : sources) {
        struct stat st;
        if (::stat(OsName(source).constData(), &st) == 0 && S_ISREG(st.st_mode))
            total += st.st_size;
    }

    TCopyRun run(owner, total, int(sources.size()), move);
    bool replaceAll = false;
    for (int i = 0; i < sources.size(); ++i) {
        if (run.Cancelled()) {
            run.Report().Cancelled = true;
            break;
        }
        QString source = sources[i];
        while (source.size() > 1 && source.endsWith(u'/'))
            source.chop(1);
        const QByteArray from = OsName(source);
        struct stat st;
        if (::stat(from.constData(), &st) != 0) {
            run.Failed(sources[i], qt_error_string(from.isEmpty() ? ENOENT : errno));
            continue;
        }
        // A folder would mean a recursive copy (links, special files, a paste into itself):
        // not an operation of a file list.
        if (S_ISDIR(st.st_mode)) {
            run.Failed(sources[i], ReasonFolder());
            continue;
        }

        const QString name = NameOf(source);
        bool renaming = collision == TCollision::Rename;
        bool stop = false;
        bool settled = false;
        // A name taken between the look and the rename is decided again, a few times.
        for (int attempt = 0; attempt < 100 && !settled; ++attempt) {
            QString target = targetFolder + name;
            bool replace = false;
            const QByteArray to = OsName(target);
            struct stat existing;
            if (::lstat(to.constData(), &existing) == 0) {
                struct stat followed;
                const bool followedOk = ::stat(to.constData(), &followed) == 0;
                if (followedOk && SameFile(st, followed)) {
                    // A file moved onto itself is where it was to go.
                    if (move) {
                        settled = true;
                        break;
                    }
                    renaming = true;
                }
                if (renaming) {
                    target = FreeCopyName(targetFolder, name);
                } else if (followedOk && S_ISDIR(followed.st_mode)) {
                    run.Failed(sources[i],
                               QStringLiteral("im Zielordner gibt es einen Ordner dieses Namens"));
                    settled = true;
                    break;
                } else if (replaceAll) {
                    replace = true;
                } else {
                    const TAnswer answer = run.Ask(target);
                    settled = answer == TAnswer::Cancel || answer == TAnswer::Skip;
                    stop = answer == TAnswer::Cancel;
                    if (settled)
                        break;
                    replaceAll = answer == TAnswer::ReplaceAll;
                    replace = true;
                }
            }
            QString reason;
            std::optional<TCopyResult> renamed;
            if (move)
                renamed = RenameInto(from, OsName(target), replace, &reason);
            const TCopyResult result =
                renamed ? *renamed : run.Copy(source, target, replace, i, &reason);
            if (result == TCopyResult::SameFile) {
                renaming = true;
                continue;
            }
            if (result == TCopyResult::Exists)
                continue;   // taken meanwhile: decide again
            settled = true;
            if (result == TCopyResult::Cancelled)
                stop = true;
            else if (result == TCopyResult::Failed)
                run.Failed(sources[i], reason);
            else
                run.Report().Copied << target;
            // Copied to another file system: the original goes only once its copy is whole.
            if (result == TCopyResult::Copied && move && !renamed
                && ::unlink(from.constData()) != 0)
                run.Failed(sources[i],
                           QStringLiteral("kopiert, doch das Original ließ sich nicht entfernen (%1)")
                               .arg(qt_error_string(errno)));
        }
        if (!settled)
            run.Failed(sources[i], qt_error_string(EEXIST));
        if (stop) {
            run.Report().Cancelled = true;
            break;
        }
    }
    run.CloseProgress();
    run.ShowFailures();
    return run.Report();
}

QStringList DraggedFiles(const QMimeData* data)
{
    // Text dragged from an editor may well look like a path; only a file list is a file drop.
    if (!data
        || (!data->hasFormat(QString::fromLatin1(UriListFormat))
            && !data->hasFormat(QString::fromLatin1(GnomeFormat))))
        return {};
    return FileListFromMimeData(data);
}

TCopyReport DropFilesInto(const QStringList& files, const QString& folder, Qt::DropAction action,
                          QWidget* owner)
{
    return CopyFilesInto(files, folder, TCollision::Ask, owner,
                         action == Qt::MoveAction ? TTransfer::Move : TTransfer::Copy);
}

QStringList TDragFiles::Over(const QMimeData* data)
{
    const QStringList files = DraggedFiles(data);
    if (!files.isEmpty())
        FFiles = files;
    return FFiles;
}

Qt::DropAction FileDropAction(const QStringList& files, const QString& folder,
                              Qt::KeyboardModifiers modifiers, Qt::DropActions possible)
{
    if (files.isEmpty() || folder.isEmpty())
        return Qt::IgnoreAction;
    const QByteArray target = OsName(folder);
    struct stat into;
    if (::stat(target.constData(), &into) != 0 || !S_ISDIR(into.st_mode)
        || ::faccessat(AT_FDCWD, target.constData(), W_OK | X_OK, AT_EACCESS) != 0)
        return Qt::IgnoreAction;
    // Files dropped where they lie: there is nothing to do, whichever way the folder is named.
    const bool allHere = std::all_of(files.begin(), files.end(), [&](const QString& file) {
        struct stat parent;
        return ::stat(OsName(FolderOf(file)).constData(), &parent) == 0 && SameFile(parent, into);
    });
    if (allHere)
        return Qt::IgnoreAction;
    const bool move = (modifiers & Qt::ShiftModifier) || !(possible & Qt::CopyAction);
    if (move && (possible & Qt::MoveAction))
        return Qt::MoveAction;
    return possible & Qt::CopyAction ? Qt::CopyAction : Qt::IgnoreAction;
}
