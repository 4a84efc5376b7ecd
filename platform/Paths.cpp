#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {
QString WithSlash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}
} // namespace

QString FoldPathCase(const QString& path)
{
    return path;
}

QString ProgramFilePath()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    // Before the application object exists the kernel still knows who we are.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString ProgramDir()
{
    const QString file = ProgramFilePath();
    if (file.isEmpty())
        return QString();
    return WithSlash(QFileInfo(file).absolutePath());
}

QString UserConfigDir()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/.config");
    return WithSlash(dir);
}

// ---- file names as bytes ----------------------------------------------------------------

namespace {

// Length of the well-formed UTF-8 sequence at `p` (before `end`) with its code point in `cp`;
// 0 when the bytes there are no such sequence: a stray continuation byte, an overlong form,
// a surrogate, a value above U+10FFFF or a sequence cut short.
int Utf8Sequence(const uchar* p, const uchar* end, char32_t& cp)
{
    const uchar b0 = p[0];
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    int len;
    char32_t least;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
        least = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
        least = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    if (end - p < len)
        return 0;
    for (int i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// In blocks without an early exit, so that the compiler can vectorise the test.
bool IsAscii(QByteArrayView bytes)
{
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    for (; i + 16 <= n; i += 16) {
        uchar any = 0;
        for (int k = 0; k < 16; ++k)
            any |= p[i + k];
        if (any & 0x80)
            return false;
    }
    uchar any = 0;
    for (; i < n; ++i)
        any |= p[i];
    return !(any & 0x80);
}

// A surrogate is a unit u with u - 0xD800 < 0x800 (unsigned): a minimum over each block.
bool HasSurrogates(const char16_t* p, qsizetype n)
{
    const auto offset = [](char16_t u) { return char16_t(u - 0xD800); };
    qsizetype i = 0;
    for (; i + 8 <= n; i += 8) {
        char16_t least = 0xFFFF;
        for (int k = 0; k < 8; ++k)
            least = std::min(least, offset(p[i + k]));
        if (least < 0x800)
            return true;
    }
    char16_t least = 0xFFFF;
    for (; i < n; ++i)
        least = std::min(least, offset(p[i]));
    return least < 0x800;
}

constexpr char16_t EscapeBase = 0xDC00;

inline bool IsEscapedByte(char16_t c)
{
    return c >= 0xDC80 && c <= 0xDCFF;
}

void AppendUtf8(QByteArray& out, char32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// The bytes for a system call: empty (which no call accepts) for a text holding U+0000,
// which the call would take for the end of a shorter, different path.
QByteArray OsPath(const QString& path)
{
    QByteArray bytes = EncodeFileName(path);
    if (bytes.contains('\0'))
        return QByteArray();
    return bytes;
}

} // namespace

QString DecodeFileName(QByteArrayView name)
{
    // Most names are ASCII, the cheapest case of all.
    if (IsAscii(name))
        return QString::fromLatin1(name);
    // Nearly every other name is valid UTF-8, and Qt's decoder turns every invalid sequence
    // into U+FFFD: without one in its result, the result is exact. It drops a leading byte
    // order mark, though, which in a name is a character like any other.
    if (!name.startsWith("\xef\xbb\xbf")) {
        QString text = QString::fromUtf8(name);
        if (!text.contains(QChar::ReplacementCharacter))
            return text;
    }

    const auto* p = reinterpret_cast<const uchar*>(name.data());
    const uchar* const end = p + name.size();
    QString result(name.size(), Qt::Uninitialized);  // never more units than bytes
    char16_t* out = reinterpret_cast<char16_t*>(result.data());
    char16_t* const first = out;
    while (p < end) {
        char32_t cp;
        const int len = Utf8Sequence(p, end, cp);
        if (len == 0) {
            // Only this byte is escaped; the next one may start a good sequence again.
            *out++ = char16_t(EscapeBase + *p++);
        } else if (cp < 0x10000) {
            *out++ = char16_t(cp);
            p += len;
        } else {
            *out++ = QChar::highSurrogate(cp);
            *out++ = QChar::lowSurrogate(cp);
            p += len;
        }
    }
    result.truncate(out - first);
    return result;
}

QByteArray EncodeFileName(const QString& name)
{
    const char16_t* p = reinterpret_cast<const char16_t*>(name.constData());
    const qsizetype n = name.size();
    // Without surrogates Qt's encoder gives the same bytes, and faster.
    if (!HasSurrogates(p, n))
        return name.toUtf8();

    QByteArray out;
    out.reserve(n * 3);
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i];
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
            AppendUtf8(out, QChar::surrogateToUcs4(c, p[i + 1]));
            ++i;
        } else if (IsEscapedByte(c)) {
            out += char(c - EscapeBase);
        } else if (QChar::isSurrogate(c)) {
            AppendUtf8(out, QChar::ReplacementCharacter);
        } else {
            AppendUtf8(out, c);
        }
    }
    return out;
}

std::filesystem::path NativePath(const QString& path)
{
    const QByteArray bytes = OsPath(path);
    return std::filesystem::path(std::string(bytes.constData(), size_t(bytes.size())));
}

bool OpenFileForRead(QFile& file, const QString& path, QString* error)
{
    const auto fail = [error](int code) {
        if (error)
            *error = qt_error_string(code);
        return false;
    };
    // Without O_NONBLOCK the open of a FIFO waits for a writer, maybe for ever.
    const int fd = ::open(OsPath(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return fail(errno);
    struct stat st;
    int code = 0;
    if (fstat(fd, &st) != 0)
        code = errno;
    else if (S_ISDIR(st.st_mode))
        code = EISDIR;
    if (code != 0) {
        ::close(fd);
        return fail(code);
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

QByteArray ReadAtMost(QFile& file, qint64 count)
{
    QByteArray data;
    if (count <= 0)
        return data;
    const qint64 size = file.size();
    const qint64 left = size - file.pos();
    if (size > 0 && left >= 0 && left <= count) {
        // The whole rest of an ordinary file: one block of its size. A file that grows
        // meanwhile is read as far as it reached when we looked.
        data.resize(qsizetype(left));
        const qint64 got = file.read(data.data(), left);
        data.resize(qsizetype(std::max<qint64>(got, 0)));
        return data;
    }
    constexpr qint64 Piece = 1 << 20;
    while (data.size() < count) {
        const qint64 want = std::min<qint64>(Piece, count - data.size());
        const qsizetype at = data.size();
        data.resize(at + qsizetype(want));
        const qint64 got = file.read(data.data() + at, want);
        data.resize(at + qsizetype(std::max<qint64>(got, 0)));
        if (got < want)
            break;
    }
    return data;
}

bool CreateTempFile(QFile& file, const QString& prefix, QString& path)
{
    QByteArray name = OsPath(prefix);
    if (name.isEmpty())
        return false;
    name += "XXXXXX";
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        ::unlink(name.constData());
        return false;
    }
    path = DecodeFileName(name);
    return true;
}

bool FileExists(const QString& path)
{
    struct stat st;
    return !path.isEmpty() && ::stat(OsPath(path).constData(), &st) == 0;
}

bool PathIsGone(const QString& path)
{
    struct stat st;
    if (path.isEmpty() || ::lstat(OsPath(path).constData(), &st) == 0)
        return false;
    return errno == ENOENT || errno == ENOTDIR;
}

bool IsExistingFolder(const QString& path)
{
    struct stat st;
    return !path.isEmpty() && ::stat(OsPath(path).constData(), &st) == 0
           && S_ISDIR(st.st_mode);
}

bool IsWritableFolder(const QString& path)
{
    return !path.isEmpty()
           && ::faccessat(AT_FDCWD, OsPath(path).constData(), W_OK | X_OK, AT_EACCESS) == 0;
}

QString FileSuffixLower(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot <= slash)
        return {};
    return path.mid(dot + 1).toLower();
}

QString AbsoluteFolderPath(const QString& text, const QString& base)
{
    if (text.isEmpty() || text.startsWith(u'/'))
        return text;
    QString from;
    QString rest = text;
    if (text == QLatin1String("~") || text.startsWith(QLatin1String("~/"))) {
        // A desktop file dialog reads a leading "~" as the home folder; so does a user.
        from = DecodeFileName(qgetenv("HOME"));
        if (from.isEmpty())
            from = QDir::homePath();
        rest = text.mid(1);
    } else if (base.startsWith(u'/')) {
        from = base;
    } else {
        // Qt's current path would turn bytes that are no UTF-8 into U+FFFD.
        char buffer[PATH_MAX];
        if (!::getcwd(buffer, sizeof buffer))
            return QString();
        from = DecodeFileName(QByteArrayView(buffer, qsizetype(std::strlen(buffer))));
    }
    return QDir::cleanPath(from + u'/' + rest);
}
