/*
 * Answers machine and volume questions from the running Linux system: host and account names, the
 * distribution's pretty name, whether a non-loopback interface is up, and the free space and label
 * of a volume. The mount table is read from /proc/self/mountinfo as raw bytes. ParseMountTable
 * splits it into fields and Unescape undoes the octal escapes in its paths. MountPointOf cleans a
 * path and matches it against those mount points through LongestMountPrefix. Each function stands
 * alone and keeps no state between calls.
 */
#include "platform/SystemInfo.h"

#include <QDir>
#include <QFile>
#include <QStorageInfo>

#include <ifaddrs.h>
#include <net/if.h>
#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <vector>

QString HostName()
{
    std::array<char, 256> buffer{};
    // The buffer is zeroed and one byte is held back, so the result stays terminated even when a
    // long name is cut off without a terminator.
    if (gethostname(buffer.data(), buffer.size() - 1) != 0)
        return {};
    return QString::fromLocal8Bit(buffer.data());
}

QString AccountName()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed limit, and then 16384 bytes are used. The entry's
    // strings point into this buffer, so the name is copied out before the buffer goes away.
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    // A zero return with a null result means the effective user has no entry. That case and an
    // error both give an empty name.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result)
        return {};
    return QString::fromLocal8Bit(result->pw_name);
}

namespace {

QString PrettyNameFrom(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    while (!file.atEnd()) {
        // Only the first PRETTY_NAME line counts; once it is found, no later line is read.
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (!line.startsWith(QLatin1String("PRETTY_NAME=")))
            continue;
        // 12 is the length of "PRETTY_NAME=". For PRETTY_NAME="Example OS", value starts as
        // "Example OS" with its quotes still on.
        QString value = line.mid(12);
        // Quotes of either kind are stripped only when the same one stands at both ends. A value
        // with a single quote stays as it is.
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'')
            && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        value.replace(QLatin1String("\\\""), QLatin1String("\""));
        return value.trimmed();
    }
    return {};
}

} // namespace

QString OSPrettyName()
{
    // os-release(5): /etc takes precedence, /usr/lib is the vendor's fallback.
    QString name = PrettyNameFrom(QStringLiteral("/etc/os-release"));
    if (name.isEmpty())
        name = PrettyNameFrom(QStringLiteral("/usr/lib/os-release"));
    return name;
}

bool AnyNetworkInterfaceUp()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool up = false;
    // The loop stops at the first interface that is up and not loopback. If no interface
    // qualifies, or getifaddrs failed, the answer is false.
    for (const ifaddrs* i = list; i && !up; i = i->ifa_next)
        up = (i->ifa_flags & IFF_UP) && !(i->ifa_flags & IFF_LOOPBACK);
    freeifaddrs(list);
    return up;
}

namespace {

// mountinfo writes space, tab, newline and backslash in a path as \ooo.
QByteArray Unescape(QByteArrayView field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
        // An escape is a backslash and three octal digits, the first at most 3 so the value fits a
        // byte. For example, \040 gives 0*64 + 4*8 + 0 = 32, a space. A backslash that is not
        // followed by such digits is copied as it is.
        if (c == '\\' && i + 3 < field.size()) {
            const char a = field[i + 1], b = field[i + 2], d = field[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && d >= '0' && d <= '7') {
                out.append(char((a - '0') * 64 + (b - '0') * 8 + (d - '0')));
                i += 3;
                continue;
            }
        }
        out.append(c);
    }
    return out;
}

} // namespace

std::vector<TMountEntry> ParseMountTable(const QByteArray& text)
{
    std::vector<TMountEntry> result;
    for (const QByteArray& line : text.split('\n')) {
        // The fields are split on single spaces; a space inside a path is escaped, so it never
        // splits a field.
        const QList<QByteArray> fields = line.split(' ');
        // id parent major:minor root mountpoint options [optional fields...] - type source ...
        const qsizetype dash = fields.indexOf(QByteArray("-"), 6);
        // The optional fields vary in number, so the "-" separator is searched for from the
        // seventh field on, and the type and source are the two fields after it. Lines without it
        // are skipped, and so is the empty piece after the last newline.
        if (fields.size() < 5 || dash < 0 || dash + 2 >= fields.size())
            continue;
        // The fields go in TMountEntry's order: mount point, type, source, major:minor and root.
        // Paths and the source are unescaped; the type and device number are not.
        result.push_back({Unescape(fields[4]), fields[dash + 1], Unescape(fields[dash + 2]),
                          fields[2], Unescape(fields[3])});
    }
    return result;
}

std::vector<TMountEntry> ReadMountTable()
{
    // A /proc file reports size 0: read to the end instead of by its size.
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return ParseMountTable(file.readAll());
}

bool IsVirtualFileSystemType(QByteArrayView fsType)
{
    // Each type is matched whole and case-sensitively, so a FUSE type such as fuse.x never counts
    // as virtual.
    static constexpr std::array<const char*, 17> kinds = {
        "proc",   "sysfs",   "devtmpfs", "devpts",   "cgroup",    "cgroup2",
        "securityfs", "debugfs", "tracefs", "pstore", "bpf",      "mqueue",
        "configfs", "fusectl", "hugetlbfs", "binfmt_misc", "autofs"};
    for (const char* kind : kinds)
        if (fsType == QByteArrayView(kind))
            return true;
    return false;
}

QString LongestMountPrefix(const QString& path, const QStringList& mountPoints)
{
    QString best = QStringLiteral("/");
    for (const QString& mp : mountPoints) {
        // Only a mount point longer than the best so far can replace it. Since at most one mount
        // point of a given length can hold the path, the order of the list does not change the
        // result.
        if (mp.size() <= best.size())
            continue;
        // Only whole components match: "/data" holds "/data/x" but not "/data2". A mount point
        // that ends in '/' holds any path that starts with it. path.at is in range because a path
        // that starts with mp and differs from it is longer than mp.
        const bool inside = path == mp
            || (path.startsWith(mp) && (mp.endsWith(u'/') || path.at(mp.size()) == u'/'));
        if (inside)
            best = mp;
    }
    return best;
}

QString MountPointOf(const QString& path)
{
    // A relative path is taken from the current folder, and "." and ".." are folded in before
    // matching; links are not resolved.
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    const std::vector<TMountEntry> table = ReadMountTable();
    // Without a readable table, Qt's storage query answers instead, and "/" is used when it knows
    // nothing.
    if (table.empty()) {
        const QString root = QStorageInfo(path).rootPath();
        return root.isEmpty() ? QStringLiteral("/") : root;
    }
    QStringList mountPoints;
    mountPoints.reserve(qsizetype(table.size()));
    // The mount points are bytes in the file system's spelling. They are decoded with
    // QFile::decodeName so they compare with the path as Qt holds it.
    for (const TMountEntry& e : table)
        mountPoints.append(QFile::decodeName(e.MountPoint));
    return LongestMountPrefix(clean, mountPoints);
}

bool VolumeFreeSpace(const QString& path, qint64& freeBytes, qint64& totalBytes)
{
    struct statvfs info{};
    if (statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    // f_bavail: what an unprivileged caller may still write, as the drive query reports it.
    freeBytes = qint64(info.f_bavail) * qint64(info.f_frsize);
    // f_frsize is the unit of both block counts: 1000 blocks of 4096 bytes give 4096000 bytes. The
    // product is taken in 64 bits.
    totalBytes = qint64(info.f_blocks) * qint64(info.f_frsize);
    return true;
}

QString VolumeLabel(const QString& path, bool* ok)
{
    const QStorageInfo info(path);
    // A volume that is valid but not ready counts as not queryable, and then the label is empty.
    const bool valid = info.isValid() && info.isReady();
    if (ok)
        *ok = valid;
    return valid ? info.name() : QString();
}
