/*
 * Turns the mount table into drives. Each mount becomes a TVolume, classified by its file system
 * type, its device name and its block device's sysfs entries, and DriveVolumesOf then picks the
 * ones a user chooses from. Every query goes through one installed TVolumeSource, held in a
 * function-local shared pointer. The base source reads /proc and /sys and asks the system for
 * labels and free space. TRecordedVolumeSource answers from its own fields and parses its table
 * again on each label or free-space call. TSystemFolders keeps the mount points of virtual file
 * systems as bytes, so a folder listing can test an entry's name cheaply before paying for a
 * realpath check.
 */
#include "platform/Volumes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <climits>
#include <cstdlib>
#include <utility>

#include "platform/Paths.h"
#include "platform/SystemInfo.h"

// ---- sources ----------------------------------------------------------------------------

TVolumeSource::~TVolumeSource() = default;

// Only the raw text is returned; parsing happens in VolumesOfTable, so a recorded source only has
// to supply text in the same format.
QByteArray TVolumeSource::MountTable() const
{
    // A /proc file reports size 0: read to the end instead of by its size.
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QString TVolumeSource::SysfsRoot() const
{
    return QStringLiteral("/sys");
}

bool TVolumeSource::NetworkUp() const
{
    return AnyNetworkInterfaceUp();
}

QString TVolumeSource::Label(const QString& path, bool* ok) const
{
    return VolumeLabel(path, ok);
}

bool TVolumeSource::FreeSpace(const QString& path, qint64& freeBytes, qint64& totalBytes) const
{
    return VolumeFreeSpace(path, freeBytes, totalBytes);
}

namespace {

std::shared_ptr<TVolumeSource>& InstalledSource()
{
    // The source is created on first use. SetVolumeSource replaces it, and the old source is
    // destroyed once no other shared pointer holds it, so a reference from VolumeSource must not
    // be kept across that call.
    static std::shared_ptr<TVolumeSource> source = std::make_shared<TVolumeSource>();
    return source;
}

bool IsUnder(const QString& path, const QString& folder)
{
    // Every absolute path lies under the root. Below any other folder a match has to end at a
    // component boundary: "/media/usb" is under "/media", but "/mediax" is not.
    if (folder == QLatin1String("/"))
        return path.startsWith(u'/');
    return path == folder
        || (path.startsWith(folder) && path.size() > folder.size()
            && path.at(folder.size()) == u'/');
}

std::vector<TVolume> VolumesOfTable(const QByteArray& table, const QString& sysfs)
{
    std::vector<TVolume> result;
    QHash<QString, size_t> byMountPoint;
    for (const TMountEntry& e : ParseMountTable(table)) {
        TVolume v;
        v.MountPoint = DecodeFileName(e.MountPoint);
        // A mount point that does not start with '/' is dropped, so every volume returned is
        // absolute.
        if (!v.MountPoint.startsWith(u'/'))
            continue;
        v.Device = DecodeFileName(e.Source);
        v.FsType = e.FsType;
        v.DeviceNumber = e.DeviceNumber;
        v.Root = e.Root;
        v.Kind = ClassifyVolume(v.FsType, v.Device, v.DeviceNumber, sysfs);
        // A later mount at the same place lies on top of the earlier one and hides it.
        const auto it = byMountPoint.constFind(v.MountPoint);
        if (it != byMountPoint.constEnd()) {
            // The later mount takes over the earlier one's slot. If /mnt is mounted twice, it
            // keeps the table position of its first line but carries the second line's data, so
            // each mount point appears once.
            result[*it] = std::move(v);
        } else {
            byMountPoint.insert(v.MountPoint, result.size());
            result.push_back(std::move(v));
        }
    }
    return result;
}

const TVolume* HoldingVolume(const std::vector<TVolume>& mounted, const QString& path)
{
    const TVolume* best = nullptr;
    // The longest mount point wins: for /home/a/x with mounts at "/" and "/home", the answer is
    // "/home". The result is null when no mount holds the path, for example in a table without
    // "/".
    for (const TVolume& v : mounted)
        if (IsUnder(path, v.MountPoint)
            && (!best || v.MountPoint.size() > best->MountPoint.size()))
            best = &v;
    return best;
}

QString ReadFirstLine(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // At most 63 bytes are read, which is enough for sysfs flags, each a single short line.
    return QString::fromLatin1(file.readLine(64)).trimmed();
}

// The sysfs folder of a block device, links resolved; empty when there is none.
QString BlockDeviceFolder(const QString& sysfsRoot, const QByteArray& deviceNumber,
                          const QString& source)
{
    if (sysfsRoot.isEmpty())
        return QString();
    // Major number 0 marks an anonymous device with no block device behind it, so the lookup by
    // number is skipped. /sys/dev/block/<major:minor> is a link; canonicalFilePath follows it to
    // the device's folder and gives empty when it does not exist.
    if (!deviceNumber.isEmpty() && !deviceNumber.startsWith("0:")) {
        const QString byNumber = QFileInfo(sysfsRoot + QStringLiteral("/dev/block/")
                                           + QString::fromLatin1(deviceNumber))
                                     .canonicalFilePath();
        if (!byNumber.isEmpty())
            return byNumber;
    }
    // Some file systems report an anonymous device number; the source still names the device.
    if (source.startsWith(QLatin1String("/dev/"))) {
        // Only the last component names the device: a source of /dev/sdb1 is looked up as
        // class/block/sdb1.
        const QString name = source.mid(source.lastIndexOf(u'/') + 1);
        if (!name.isEmpty())
            return QFileInfo(sysfsRoot + QStringLiteral("/class/block/") + name)
                .canonicalFilePath();
    }
    return QString();
}

bool StartsWithDeviceName(const QString& name, QLatin1String prefix)
{
    // A digit must follow the prefix: "sr0" matches "sr", but "srv" and a bare "sr" do not.
    return name.startsWith(prefix) && name.size() > prefix.size()
        && name.at(prefix.size()).isDigit();
}

} // namespace

const TVolumeSource& VolumeSource()
{
    return *InstalledSource();
}

void SetVolumeSource(std::shared_ptr<TVolumeSource> source)
{
    // A null source installs a fresh base source instead of leaving the pointer empty, so
    // VolumeSource can always dereference it.
    InstalledSource() = source ? std::move(source) : std::make_shared<TVolumeSource>();
}

QString TRecordedVolumeSource::Label(const QString& path, bool* ok) const
{
    // The table is parsed again on each call, so a change to MountInfo or Sysfs takes effect at
    // once.
    const std::vector<TVolume> mounted = VolumesOfTable(MountInfo, Sysfs);
    const TVolume* v = HoldingVolume(mounted, QDir::cleanPath(path));
    if (ok)
        *ok = v != nullptr;
    // ok is true whenever some mount holds the path. A mount point without a recorded label gives
    // an empty label.
    return v ? Labels.value(v->MountPoint) : QString();
}

bool TRecordedVolumeSource::FreeSpace(const QString& path, qint64& freeBytes,
                                      qint64& totalBytes) const
{
    const std::vector<TVolume> mounted = VolumesOfTable(MountInfo, Sysfs);
    const TVolume* v = HoldingVolume(mounted, QDir::cleanPath(path));
    if (v) {
        const auto it = Free.constFind(v->MountPoint);
        if (it != Free.constEnd()) {
            freeBytes = it->Free;
            totalBytes = it->Total;
            return true;
        }
    }
    // If no mount holds the path, or its mount point has no recorded entry, the real file system
    // at that path answers.
    return VolumeFreeSpace(path, freeBytes, totalBytes);
}

// ---- kinds ------------------------------------------------------------------------------

bool IsRemoteFileSystemType(const QByteArray& fsType)
{
    static const QSet<QByteArray> remote = {
        "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "9p", "afs", "ceph", "glusterfs",
        "lustre", "davfs", "sshfs", "fuse.sshfs", "fuse.davfs", "fuse.davfs2", "fuse.rclone",
        "fuse.s3fs", "fuse.curlftpfs", "fuse.glusterfs", "fuse.ceph-fuse", "fuse.smbnetfs",
        "fuse.gcsfuse", "fuse.goofys", "fuse.httpdirfs", "fuse.ftpfs"};
    // The whole type has to match exactly; FUSE types match only in their full fuse.<name> form.
    return remote.contains(fsType);
}

TDriveKind ClassifyVolume(const QByteArray& fsType, const QString& source,
                          const QByteArray& deviceNumber, const QString& sysfsRoot)
{
    // The checks run in order, type first, so a virtual, network, RAM or optical type is settled
    // before any sysfs lookup.
    if (IsVirtualFileSystemType(fsType))
        return TDriveKind::None;
    if (IsRemoteFileSystemType(fsType))
        return TDriveKind::Remote;
    if (fsType == "tmpfs" || fsType == "ramfs")
        return TDriveKind::RamDisk;
    if (fsType == "iso9660" || fsType == "udf")
        return TDriveKind::CDRom;

    const QString device = BlockDeviceFolder(sysfsRoot, deviceNumber, source);
    const QString sourceName = source.startsWith(QLatin1String("/dev/"))
        ? source.mid(source.lastIndexOf(u'/') + 1) : QString();
    const QString deviceName = device.isEmpty() ? sourceName
                                                : device.mid(device.lastIndexOf(u'/') + 1);
    // Both the source's name and the sysfs folder's name are tried. A source of /dev/sr0 is a CD
    // even with no sysfs, and the sysfs name can identify the device when the source names
    // something else.
    for (const QString& name : {sourceName, deviceName}) {
        if (StartsWithDeviceName(name, QLatin1String("fd")))
            return TDriveKind::Floppy;
        if (StartsWithDeviceName(name, QLatin1String("sr")))
            return TDriveKind::CDRom;
    }
    // Without a sysfs folder, which includes the case of an empty sysfs root, nothing can mark the
    // device as removable.
    if (device.isEmpty())
        return TDriveKind::Fixed;

    // A partition carries no flag of its own; its disk, the folder above, does.
    QString flag = ReadFirstLine(device + QStringLiteral("/removable"));
    // The parent disk's flag is read only when the device has no flag of its own and is a
    // partition. The ".." reaches the disk because the device folder is already canonical.
    if (flag.isEmpty() && QFileInfo::exists(device + QStringLiteral("/partition")))
        flag = ReadFirstLine(device + QStringLiteral("/../removable"));
    if (flag == QLatin1String("1"))
        return TDriveKind::Removable;
    // Card readers and USB disks often call themselves fixed; the bus tells the truth.
    const QString root = QFileInfo(sysfsRoot).canonicalFilePath();
    const QString below = device.startsWith(root) ? device.mid(root.size()) : device;
    for (const QString& part : below.split(u'/', Qt::SkipEmptyParts))
        if (part.startsWith(QLatin1String("usb")))
            return TDriveKind::Removable;
    return TDriveKind::Fixed;
}

// ---- queries ----------------------------------------------------------------------------

std::vector<TVolume> MountedVolumes()
{
    const TVolumeSource& source = VolumeSource();
    return VolumesOfTable(source.MountTable(), source.SysfsRoot());
}

std::vector<TVolume> DriveVolumesOf(const std::vector<TVolume>& mounted)
{
    static const QStringList places = {QStringLiteral("/home"), QStringLiteral("/media"),
                                       QStringLiteral("/run/media"), QStringLiteral("/mnt")};
    std::vector<TVolume> drives;
    QSet<QByteArray> seen;
    for (const TVolume& v : mounted) {
        if (IsVirtualFileSystemType(v.FsType))
            continue;
        // The root and every network mount are always wanted; any other mount is wanted only at or
        // below one of the places.
        bool wanted = v.MountPoint == QLatin1String("/") || v.Kind == TDriveKind::Remote;
        for (const QString& place : places)
            wanted = wanted || IsUnder(v.MountPoint, place);
        if (!wanted)
            continue;
        // The same folder of the same device mounted again is the same drive. Anonymous
        // device numbers (tmpfs, network) are unique per mount, so they never collapse.
        const QByteArray key = v.DeviceNumber + ' ' + v.Root;
        // The key joins the device number and the root, so a bind mount of a different folder on
        // the same disk still shows. With an empty device number, the duplicate check is skipped
        // altogether.
        if (!v.DeviceNumber.isEmpty() && seen.contains(key))
            continue;
        seen.insert(key);
        drives.push_back(v);
    }
    // "/" sorts first and the rest by mount point in QString order. stable_sort keeps the input
    // order among equal mount points.
    std::stable_sort(drives.begin(), drives.end(), [](const TVolume& a, const TVolume& b) {
        const bool aRoot = a.MountPoint == QLatin1String("/");
        const bool bRoot = b.MountPoint == QLatin1String("/");
        if (aRoot != bRoot)
            return aRoot;
        return a.MountPoint < b.MountPoint;
    });
    return drives;
}

std::vector<TVolume> DriveVolumes()
{
    return DriveVolumesOf(MountedVolumes());
}

TVolume VolumeOf(const QString& path)
{
    return VolumeOf(MountedVolumes(), path);
}

TVolume VolumeOf(const std::vector<TVolume>& mounted, const QString& path)
{
    // The path is cleaned but neither made absolute nor resolved, so a relative path matches no
    // mount and gets the fallback.
    if (const TVolume* v = HoldingVolume(mounted, QDir::cleanPath(path)))
        return *v;
    // The fallback names "/" but keeps the None kind and an empty device and type, which tells the
    // caller that nothing was found.
    TVolume none;
    none.MountPoint = QStringLiteral("/");
    return none;
}

QString VolumeCaption(const TVolume& volume)
{
    // The root's caption is "/", and no label is asked for it.
    if (volume.MountPoint == QLatin1String("/"))
        return volume.MountPoint;
    const QString label = VolumeLabelAt(volume.MountPoint);
    if (!label.isEmpty())
        return label;
    // With no label, "/media/user/Stick" shows as "Stick".
    return volume.MountPoint.mid(volume.MountPoint.lastIndexOf(u'/') + 1);
}

QString VolumeLabelAt(const QString& path, bool* ok)
{
    bool good = false;
    const QString label = VolumeSource().Label(path, &good);
    if (ok)
        *ok = good;
    // Any text the source returns together with ok false is dropped.
    return good ? label : QString();
}

bool VolumeFreeSpaceAt(const QString& path, qint64& freeBytes, qint64& totalBytes)
{
    return VolumeSource().FreeSpace(path, freeBytes, totalBytes);
}

bool NetworkPresent()
{
    return VolumeSource().NetworkUp();
}

// ---- system folders ---------------------------------------------------------------------

TSystemFolders::TSystemFolders() : TSystemFolders(MountedVolumes()) {}

TSystemFolders::TSystemFolders(const std::vector<TVolume>& mounted)
{
    // Only virtual types are kept, and never "/". The points are encoded into the OS spelling, so
    // they compare byte for byte with directory entries.
    for (const TVolume& v : mounted)
        if (IsVirtualFileSystemType(v.FsType) && v.MountPoint != QLatin1String("/"))
            FPoints.push_back(EncodeFileName(v.MountPoint));
}

bool TSystemFolders::IsMountName(QByteArrayView name) const
{
    // A point must end in "/" followed by the name: "/proc" matches "proc" and "/sys/kernel/debug"
    // matches "debug", but "/xproc" does not match "proc".
    for (const QByteArray& point : FPoints)
        if (point.size() > name.size() && point.endsWith(name)
            && point.at(point.size() - name.size() - 1) == '/')
            return true;
    return false;
}

bool TSystemFolders::IsSystemEntry(const QByteArray& folder, const QByteArray& name) const
{
    QByteArray real;
    for (const QByteArray& point : FPoints) {
        const qsizetype slash = point.lastIndexOf('/');
        // The point's last component must have exactly the name's length and end with the name,
        // which means it equals the name.
        if (point.size() - slash - 1 != name.size() || !point.endsWith(name))
            continue;
        // realpath runs at most once per call, and only after a name has matched, so ordinary
        // entries never pay for it. A folder that cannot be resolved counts as not a system
        // folder.
        if (real.isEmpty()) {
            // The folder may be reached through a link; the table names real paths.
            char resolved[PATH_MAX];
            if (!realpath(folder.constData(), resolved))
                return false;
            real = resolved;
            if (!real.endsWith('/'))
                real.append('/');
        }
        // The point's parent, with its trailing slash, is compared with the resolved folder. For
        // "/proc" the parent is "/", which matches a listing of the root. A slash was appended to
        // real so that both sides end in '/'.
        if (point.left(slash + 1) == real)
            return true;
    }
    return false;
}
