#include "tools/nv_FrameTools.h"

#include "platform/FileFinder.h"
#include "platform/Paths.h"
#include "platform/PropertiesDialog.h"
#include "platform/ShellIcons.h"
#include "platform/SystemInfo.h"
#include "platform/Volumes.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFontMetrics>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QRect>
#include <QThread>
#include <QTimer>
#include <QToolTip>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <memory>
#include <system_error>

// ---- file entry record and text helpers -------------------------------------------------

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms):
// plain arithmetic, so a date needs neither a time zone lookup nor a locale.
qint64 DaysFromCivil(qint64 y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + qint64(doe) - 719468;
}

struct TCivil
{
    qint64 Year;
    unsigned Month, Day, Hour, Minute, Second;
};

TCivil CivilFromFRDateTime(TFRDateTime t)
{
    qint64 days = t / 86400;
    qint64 secs = t % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    days += 719468;
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = unsigned(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const qint64 y = qint64(yoe) + era * 400 + (m <= 2);
    return {y, m, d, unsigned(secs / 3600), unsigned(secs % 3600 / 60), unsigned(secs % 60)};
}

// Appends `value` with at least `width` digits.
void AppendNumber(QString& out, qint64 value, int width)
{
    char buffer[24];
    int n = 0;
    const bool negative = value < 0;
    quint64 v = negative ? quint64(0) - quint64(value) : quint64(value);
    do {
        buffer[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    while (n < width)
        buffer[n++] = '0';
    if (negative)
        out += u'-';
    while (n)
        out += QLatin1Char(buffer[--n]);
}

void AppendTwoDigits(char16_t* out, unsigned value)
{
    out[0] = char16_t(u'0' + value / 10 % 10);
    out[1] = char16_t(u'0' + value % 10);
}

void TwoDigitTriple(char16_t (&p)[8], unsigned a, unsigned b, unsigned c, char16_t sep)
{
    AppendTwoDigits(p, a);
    p[2] = sep;
    AppendTwoDigits(p + 3, b);
    p[5] = sep;
    AppendTwoDigits(p + 6, c);
}

QString DateText(int year, unsigned month, unsigned day)
{
    if (year < 0 || year > 9999) {
        QString text;
        AppendNumber(text, day, 2);
        text += u'.';
        AppendNumber(text, month, 2);
        text += u'.';
        AppendNumber(text, year, 4);
        return text;
    }
    QString text(10, Qt::Uninitialized);
    char16_t* p = reinterpret_cast<char16_t*>(text.data());
    AppendTwoDigits(p, day);
    p[2] = u'.';
    AppendTwoDigits(p + 3, month);
    p[5] = u'.';
    AppendTwoDigits(p + 6, unsigned(year) / 100);
    AppendTwoDigits(p + 8, unsigned(year) % 100);
    return text;
}

// The files of one folder share days: the date texts of recent days are kept and handed out
// again, so that their rows share one string instead of making and freeing one each. A slot
// per day, a day's slot taken over by a later day that falls on it.
struct TDateTextCache
{
    struct TSlot
    {
        int Year = INT_MIN;
        int YearDay = -1;
        QString Text;
    };
    static constexpr int Slots = 1024;
    TSlot Slot[Slots];

    const QString& Get(const struct tm& local)
    {
        TSlot& slot = Slot[unsigned(local.tm_year * 366 + local.tm_yday) % Slots];
        if (local.tm_year != slot.Year || local.tm_yday != slot.YearDay) {
            slot.Text = DateText(local.tm_year + 1900, unsigned(local.tm_mon + 1),
                                 unsigned(local.tm_mday));
            slot.Year = local.tm_year;
            slot.YearDay = local.tm_yday;
        }
        return slot.Text;
    }
};

// Two decimals of numerator / 2^shift, rounded half away from zero, in exact integer
// arithmetic: the same text for the same byte count on every machine.
QString FormatBinaryFraction(qint64 numerator, int shift, const QString& decimalPoint)
{
    const bool negative = numerator < 0;
    __int128 n = numerator;
    if (negative)
        n = -n;
    const __int128 hundredths = (n * 100 + (__int128(1) << (shift - 1))) >> shift;
    const qint64 whole = qint64(hundredths / 100);
    const unsigned fraction = unsigned(hundredths % 100);
    QString text;
    if (negative && hundredths != 0)
        text += u'-';
    AppendNumber(text, whole, 1);
    text += decimalPoint;
    AppendNumber(text, fraction, 2);
    return text;
}

QString CurrentDecimalPoint()
{
    return QLocale().decimalPoint();
}

} // namespace

TFRDateTime EncodeFRDateTime(int year, int month, int day, int hour, int minute, int second)
{
    return DaysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + qint64(hour) * 3600
        + qint64(minute) * 60 + second;
}

QString FileExtKey(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return {};
    char16_t key[3];
    const qsizetype length = std::min<qsizetype>(3, name.size() - dot - 1);
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t c = name.at(dot + 1 + i).unicode();
        key[i] = c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
    }
    const QStringView ext(key, length);
    // A folder holds few types: the keys made last are handed out again, so that the rows of
    // one type share one string.
    thread_local QString recent[8];
    thread_local unsigned replace = 0;
    for (const QString& known : recent)
        if (!known.isNull() && known == ext)
            return known;
    QString& slot = recent[replace++ % std::size(recent)];
    slot = ext.toString();
    return slot;
}

QString FolderPart(const QString& path)
{
    return path.left(path.lastIndexOf(u'/') + 1);
}

namespace {

// FillFileInfo with the local time of `mtime` given, or none where it has none.
void FillFileInfoAt(TFR_FileInfo& info, const QString& name, const QString& path, qint64 size,
                    qint64 mtime, const struct tm* local)
{
    thread_local std::unique_ptr<TDateTextCache> dateCache;
    if (!dateCache)
        dateCache = std::make_unique<TDateTextCache>();

    // A record taken over from an earlier read keeps the strings it has where they read the
    // same: a re-read of a huge folder then makes and frees none of them.
    if (info.Name != name)
        info.Name = name;
    info.Path = path;
    info.Size = size;

    if (local) {
        info.Modified = mtime + local->tm_gmtoff;
        info.DateText = dateCache->Get(*local);
        char16_t time[8];
        TwoDigitTriple(time, unsigned(local->tm_hour), unsigned(local->tm_min),
                       unsigned(local->tm_sec), u':');
        if (info.TimeText != QStringView(time, 8))
            info.TimeText = QStringView(time, 8).toString();
    } else {
        info.Modified = EncodeFRDateTime(1980, 12, 24);
        info.DateText.clear();
        info.TimeText = QStringLiteral("00:00:00");
    }
    info.Ext = FileExtKey(name);
}

} // namespace

void FillFileInfo(TFR_FileInfo& info, const QString& name, const QString& path, qint64 size,
                  qint64 mtime)
{
    const time_t stamp = time_t(mtime);
    struct tm local;
    const bool valid = qint64(stamp) == mtime && localtime_r(&stamp, &local);
    FillFileInfoAt(info, name, path, size, mtime, valid ? &local : nullptr);
}

void FillFileInfo(TFR_FileInfo& info, const TFoundFile& found, const QString& path)
{
    FillFileInfoAt(info, found.Name, path, found.Size, found.MTime,
                   found.LocalValid ? &found.Local : nullptr);
}

void RefillFileInfo(TFR_FileInfo& info, const TFoundFile& found, const QString& path)
{
    info.Marked = false;
    info.Thumbnail = QImage();
    FillFileInfo(info, found, path);
}

std::unique_ptr<TFR_FileInfo> GetFileInfo(const QString& path)
{
    TFoundFile found;
    if (!FindFirstMatch(path, found))
        return nullptr;
    auto info = std::make_unique<TFR_FileInfo>();
    FillFileInfo(*info, found, FolderPart(path));
    return info;
}

QString FormatFRDateTime(TFRDateTime t, const char* format)
{
    const TCivil c = CivilFromFRDateTime(t);
    QString out;
    out.reserve(qsizetype(std::strlen(format)) + 4);
    const char* p = format;
    while (*p) {
        const char ch = *p;
        if (ch == '\'') {
            ++p;
            while (*p && *p != '\'')
                out += QLatin1Char(*p++);
            if (*p)
                ++p;
            continue;
        }
        int run = 1;
        while (p[run] == ch)
            ++run;
        switch (ch) {
        case 'd':
            AppendNumber(out, c.Day, run >= 2 ? 2 : 1);
            break;
        case 'M':
            AppendNumber(out, c.Month, run >= 2 ? 2 : 1);
            break;
        case 'y':
            if (run >= 4)
                AppendNumber(out, c.Year, 4);
            else
                AppendNumber(out, ((c.Year % 100) + 100) % 100, 2);
            break;
        case 'h':
        case 'H':
            AppendNumber(out, c.Hour, run >= 2 ? 2 : 1);
            break;
        case 'm':
            AppendNumber(out, c.Minute, run >= 2 ? 2 : 1);
            break;
        case 's':
            AppendNumber(out, c.Second, run >= 2 ? 2 : 1);
            break;
        default:
            for (int i = 0; i < run; ++i)
                out += QLatin1Char(ch);
            break;
        }
        p += run;
    }
    return out;
}

bool IsDirAccessible(const QString& path)
{
    QString folder = FolderPart(path);
    if (folder.isEmpty())
        folder = QStringLiteral("/");
    // Listing "*.*" only needs the folder to open and read; no entry has to be looked at.
    return CanListFolder(folder);
}

namespace {
int WaitTicksDepth = 0;
}

bool WaitingTicks()
{
    return WaitTicksDepth > 0;
}

void WaitTicks(quint32 milliseconds)
{
    struct TDepth {
        TDepth() { ++WaitTicksDepth; }
        ~TDepth() { --WaitTicksDepth; }
    } depth;
    QElapsedTimer timer;
    timer.start();
    constexpr qint64 cycle = 100;
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        const qint64 remaining = qint64(milliseconds) - timer.elapsed();
        if (remaining < 0)
            break;
        // Instead of sleeping, wait inside an event loop: handlers keep running meanwhile.
        const int slice = int(std::min(remaining + 1, cycle));
        if (QCoreApplication::instance()) {
            QEventLoop loop;
            QTimer::singleShot(slice, Qt::PreciseTimer, &loop, &QEventLoop::quit);
            loop.exec();
        } else {
            QThread::msleep(ulong(slice));
        }
    } while (quint64(timer.elapsed()) <= milliseconds);
}

void FitToBox(int boxWidth, int boxHeight, double& width, double& height)
{
    // The ratio is held in single precision on purpose: the sizes drawn and stored so far
    // were computed that way, and a double ratio would move some results by a pixel.
    const float ratio = std::max(float(width / boxWidth), float(height / boxHeight));
    width = std::nearbyint(width / double(ratio));
    height = std::nearbyint(height / double(ratio));
}

QString FormatFileSize(qint64 size, const QString& decimalPoint)
{
    constexpr qint64 kb = 1024, mb = 1048576, gb = 1073741824;
    if (size > gb)
        return FormatBinaryFraction(size, 30, decimalPoint) + QLatin1String(" GB");
    if (size > mb)
        return FormatBinaryFraction(size, 20, decimalPoint) + QLatin1String(" MB");
    if (size >= kb) {
        qint64 whole = size / kb;
        const qint64 rest = size % kb;
        if (rest > kb / 2 || (rest == kb / 2 && (whole & 1)))
            ++whole;
        QString text;
        AppendNumber(text, whole, 1);
        return text + QLatin1String(" kb");
    }
    return FormatBinaryFraction(size, 10, decimalPoint) + QLatin1String(" kb");
}

QString FormatFileSize(qint64 size)
{
    return FormatFileSize(size, CurrentDecimalPoint());
}

QString FitTextToWidth(int maxWidth, const QFontMetrics& metrics, const QString& text)
{
    if (metrics.horizontalAdvance(text) <= maxWidth)
        return text;
    const QString dots = QStringLiteral("...");
    QString rest = text;
    while (!rest.isEmpty() && metrics.horizontalAdvance(rest + dots) > maxWidth - 2) {
        rest.chop(1);
        // Never leave half of a surrogate pair behind.
        if (!rest.isEmpty() && rest.back().isHighSurrogate())
            rest.chop(1);
    }
    // A dot left at the cut would merge with the ellipsis into four dots or more.
    while (rest.endsWith(u'.'))
        rest.chop(1);
    return rest + dots;
}

QString IncludeBackslash(const QString& text)
{
    if (text.isEmpty() || text.endsWith(u'/'))
        return text;
    return text + u'/';
}

QString ExcludeBackslash(const QString& text)
{
    if (text.endsWith(u'/'))
        return text.chopped(1);
    return text;
}

bool MoveFileSafe(const QString& source, const QString& destination)
{
    namespace fs = std::filesystem;
    const QString folder = FolderPart(destination);
    if (folder.isEmpty())
        return false;
    std::error_code error;
    if (!IsExistingFolder(folder)) {
        fs::create_directories(NativePath(folder), error);
        if (!IsExistingFolder(folder))
            return false;
    }

    const fs::path from = NativePath(source);
    const fs::path to = NativePath(destination);
    if (!fs::exists(fs::symlink_status(from, error)))
        return false;
    const fs::file_status status = fs::status(from, error);

    fs::rename(from, to, error);
    if (!error)
        return true;

    // Copying a file onto itself and then deleting the "source" would lose it.
    if (fs::equivalent(from, to, error))
        return false;

    // The copy goes to a temporary file beside the destination and replaces it only when
    // complete, so a failed copy (a full disk) never leaves a cut-off destination behind.
    QFile in;
    if (!OpenFileForRead(in, source))
        return false;
    QFile out;
    QString tempName;
    if (!CreateTempFile(out, folder + QStringLiteral(".movefile-"), tempName))
        return false;
    const fs::path temp = NativePath(tempName);
    struct TRemoveTemp
    {
        const fs::path& Path;
        bool Keep = false;
        ~TRemoveTemp()
        {
            std::error_code ignored;
            if (!Keep)
                fs::remove(Path, ignored);
        }
    } removeTemp{temp};
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (out.write(buffer.constData(), n) != n)
            return false;
    }
    if (!out.flush())
        return false;
    out.close();
    in.close();
    // A move keeps the file's time, as the rename would have.
    const fs::file_time_type modified = fs::last_write_time(from, error);
    if (!error)
        fs::last_write_time(temp, modified, error);
    fs::rename(temp, to, error);
    if (error)
        return false;
    removeTemp.Keep = true;

    if (!fs::remove(from, error))
        return false;
    if (status.permissions() == fs::perms::unknown)
        return true;
    fs::permissions(to, status.permissions() & fs::perms::all, error);
    return !error;
}

void AppendDelimited(QChar separator, QString& list, const QString& item)
{
    if (list.isEmpty())
        list = item;
    else if (list.back() != separator)
        list += separator + item;
    else
        list += item;
}

void PopupUnderButton(QAbstractButton* button, QMenu* menu)
{
    if (!button || !menu)
        return;
    const QRect g = button->geometry();
    const QPoint local(g.left(), g.top() + g.height() + 1);
    const QWidget* parent = button->parentWidget();
    const QPoint global = parent ? parent->mapToGlobal(local)
                                 : button->mapToGlobal(local - g.topLeft());
    menu->popup(global);
}

QString GetComputerNameText()
{
    return HostName();
}

namespace {

// Where a component's default name is kept once made (a dynamic property).
const char* const DefaultNameProperty = "frDefaultFrameName";

// A component's place in its window: from the nearest named ancestor (or the window) down,
// each level its class, with "-2", "-3", ... for the second, third child of that class.
QString PlaceInWindow(const QObject* component)
{
    QStringList levels;
    for (const QObject* o = component; o; o = o->parent()) {
        if (o != component && !o->objectName().isEmpty()) {
            levels.prepend(o->objectName());
            break;
        }
        const char* className = o->metaObject()->className();
        QString level = QString::fromLatin1(className);
        if (const QObject* parent = o->parent()) {
            int ordinal = 1;
            for (const QObject* sibling : parent->children()) {
                if (sibling == o)
                    break;
                if (qstrcmp(sibling->metaObject()->className(), className) == 0)
                    ++ordinal;
            }
            if (ordinal > 1)
                level += QLatin1Char('-') + QString::number(ordinal);
        }
        levels.prepend(level);
    }
    return levels.join(QLatin1Char('.'));
}

} // namespace

QString FrameName(const QObject* component)
{
    if (!component)
        return QString();
    if (!component->objectName().isEmpty())
        return component->objectName();
    // Made once and kept: a panel that reads its settings before its host moves it into a
    // layout must write them back under the same name.
    const QVariant kept = component->property(DefaultNameProperty);
    if (kept.isValid())
        return kept.toString();
    const QString name = PlaceInWindow(component);
    const_cast<QObject*>(component)->setProperty(DefaultNameProperty, name);
    return name;
}

QString GetFrameKey(const QObject* component)
{
    return GetComputerNameText() + FrameName(component);
}

QString GetToken(QChar separator, const QString& text, int n)
{
    if (n <= 0)
        return {};
    qsizetype previous = -1;  // index of the separator before the current field
    int count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != separator)
            continue;
        ++count;
        if (count == n)
            return text.mid(previous + 1, i - previous - 1);
        previous = i;
    }
    if (!text.isEmpty() && text.back() != separator && n == count + 1)
        return text.mid(previous + 1);
    return {};
}

int CountTokens(QChar separator, const QString& text)
{
    const int count = int(text.count(separator));
    return (!text.isEmpty() && text.back() != separator) ? count + 1 : count;
}

TRefusalMark::TRefusalMark(QComboBox* box, const QString& plainTip)
    : QObject(box), FBox(box), FPlainTip(plainTip)
{
}

void TRefusalMark::Mark(const QString& why)
{
    FMarked = true;
    QPalette red = FBox->lineEdit()->palette();
    red.setColor(QPalette::Text, Qt::red);
    FBox->lineEdit()->setPalette(red);
    FBox->setToolTip(why);
    QToolTip::showText(FBox->mapToGlobal(QPoint(0, FBox->height())), why, FBox);
}

void TRefusalMark::Clear()
{
    if (!FMarked)
        return;
    FMarked = false;
    FBox->lineEdit()->setPalette(QPalette());
    FBox->setToolTip(FPlainTip);
    // A reason still on screen would go on saying the text is refused.
    QToolTip::hideText();
}

// ---- shell and system queries -----------------------------------------------------------

bool IsNetworkPresent()
{
    return NetworkPresent();
}

bool GetDiskFreeBytes(const QString& drive, qint64& freeBytes, qint64& totalBytes)
{
    if (VolumeFreeSpaceAt(drive, freeBytes, totalBytes))
        return true;
    freeBytes = -1;
    totalBytes = -1;
    return false;
}

QString FormatDiskFreeText(qint64 freeBytes, const QString& decimalPoint)
{
    constexpr qint64 mb = 1048576;
    // Compared like the quotient: above 1000 MB means more than 1000 whole MB and a bit.
    if (freeBytes > 1000 * mb)
        return FormatBinaryFraction(freeBytes / 1024, 20, decimalPoint) + QLatin1String(" GB");
    return FormatBinaryFraction(freeBytes, 20, decimalPoint) + QLatin1String(" MB");
}

QString GetDiskFreeText(const QString& drive)
{
    qint64 freeBytes = 0, totalBytes = 0;
    if (!GetDiskFreeBytes(drive, freeBytes, totalBytes))
        return {};
    return FormatDiskFreeText(freeBytes, CurrentDecimalPoint());
}

QString GetVolumeName(const QString& drive)
{
    bool ok = false;
    const QString label = VolumeLabelAt(drive, &ok);
    if (!ok) {
        const QString mountPoint = VolumeOf(drive).MountPoint;
        return mountPoint.isEmpty() ? drive : mountPoint;
    }
    return label.isEmpty() ? QStringLiteral("Namenlos") : label;
}

QString GetOSName()
{
    const QString name = OSPrettyName();
    return name.isEmpty() ? QStringLiteral("Unknown") : name;
}

bool IsModernOSName(const QString& osName)
{
    static const QStringList classic = {
        QStringLiteral("Windows 95"), QStringLiteral("Windows 98"),
        QStringLiteral("Windows 98SE"), QStringLiteral("Windows ME"),
        QStringLiteral("Windows NT"), QStringLiteral("Windows 2000"),
        QStringLiteral("Windows XP")};
    return !classic.contains(osName);
}

void DrawShellIcon(QPainter* canvas, const QString& fileName, const QRect& rect, bool large,
                   int dx, int dy)
{
    if (!canvas)
        return;
    const qreal ratio = canvas->device() ? canvas->device()->devicePixelRatioF() : 1.0;
    canvas->drawPixmap(SnapToDevicePixel(*canvas, rect.topLeft() + QPoint(dx, dy)),
                       FileTypeIcon(fileName, large, ratio));
}

QPointF SnapToDevicePixel(const QPainter& canvas, const QPointF& logical)
{
    const QTransform toDevice = canvas.deviceTransform();
    if (!toDevice.isInvertible() || toDevice.type() > QTransform::TxScale)
        return logical;
    const QPointF device = toDevice.map(logical);
    return toDevice.inverted().map(QPointF(std::round(device.x()), std::round(device.y())));
}

TFileTexts FileListTexts()
{
    return {[](const QString& name) { return FileExtKey(name); },
            [](qint64 size) { return FormatFileSize(size); }};
}

bool ShowFileProperties(QWidget* owner, const QString& fileName, const QString& page)
{
    return ShowPropertiesDialog(owner, fileName, page, FileListTexts());
}

QString FullFileName(const TFR_FileInfo& info)
{
    return IncludeBackslash(info.Path) + info.Name;
}
