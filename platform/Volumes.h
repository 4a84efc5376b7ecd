#pragma once
// Mounted volumes, the stand-in for drives: which exist, their kinds, labels and free space,
// and whether a network is up. Every answer comes from one source object, so that tests and
// demonstrations can feed a recorded mount table, a fake sysfs folder and fixed labels and
// see every kind on any machine.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

// The drive kinds and their numbers, as the panels' tables count them.
enum class TDriveKind {
    None = -1,     // a virtual file system, or nothing the panels show a picture for
    Floppy = 0,    // /dev/fd*
    Fixed = 1,
    Removable = 2, // the block device's removable flag is set, or it sits on USB
    Remote = 3,    // a network file system
    CDRom = 4,     // iso9660, udf, /dev/sr*
    RamDisk = 5,   // tmpfs, ramfs
};

struct TVolume
{
    QString MountPoint;       // absolute, without a trailing '/' (except "/" itself)
    QString Device;           // the mount source as the table names it ("/dev/sdb1", "srv:/x")
    QByteArray FsType;
    QByteArray DeviceNumber;  // "major:minor"
    QByteArray Root;          // the device's folder seen at the mount point ("/" for all of it)
    TDriveKind Kind = TDriveKind::None;
};

// Where the facts come from. The base class asks the running system.
class TVolumeSource
{
public:
    virtual ~TVolumeSource();
    // The mount table in the format of /proc/self/mountinfo.
    virtual QByteArray MountTable() const;
    // The folder that stands for /sys (block devices under dev/block/<major:minor>).
    virtual QString SysfsRoot() const;
    // A network interface other than loopback is up.
    virtual bool NetworkUp() const;
    // The file system label of the volume holding `path`; empty when it has none. `ok` is
    // false when the volume cannot be asked (nothing mounted there any more).
    virtual QString Label(const QString& path, bool* ok) const;
    // Free bytes for an unprivileged writer and total bytes of the volume holding `path`.
    virtual bool FreeSpace(const QString& path, qint64& freeBytes, qint64& totalBytes) const;
};

// Recorded answers: a mount table text, a sysfs folder, labels by mount point and a fixed
// network state. Free space is asked of the real folder unless recorded.
class TRecordedVolumeSource : public TVolumeSource
{
public:
    QByteArray MountInfo;
    QString Sysfs;                        // empty: no block device is known
    bool Network = false;
    QHash<QString, QString> Labels;       // mount point -> label
    struct TFree { qint64 Free; qint64 Total; };
    QHash<QString, TFree> Free;           // mount point -> recorded free space

    QByteArray MountTable() const override { return MountInfo; }
    QString SysfsRoot() const override { return Sysfs; }
    bool NetworkUp() const override { return Network; }
    QString Label(const QString& path, bool* ok) const override;
    bool FreeSpace(const QString& path, qint64& freeBytes, qint64& totalBytes) const override;
};

// The source every query below uses: the running system unless another was installed.
const TVolumeSource& VolumeSource();
// Installs `source` for every later query; nullptr goes back to the running system.
void SetVolumeSource(std::shared_ptr<TVolumeSource> source);

// ---- queries ----------------------------------------------------------------------------

// Every mount that is visible now (one mounted over another hides it), with its kind, in
// the table's order.
std::vector<TVolume> MountedVolumes();
// The volumes a user picks from, as drives: "/" first, then the mounts at or below /home,
// /media, /run/media and /mnt and every network mount, by mount point. Never a virtual file
// system; a device mounted twice shows once, at its first mount.
std::vector<TVolume> DriveVolumes();
// The drive list of a table, for tests and for callers that hold a table already.
std::vector<TVolume> DriveVolumesOf(const std::vector<TVolume>& mounted);
// The mount holding `path` (an absolute path): the longest mount point that is it or a
// folder above it, whole components only. Its kind is None when nothing is known.
TVolume VolumeOf(const QString& path);
// The same within a table already read (MountedVolumes()).
TVolume VolumeOf(const std::vector<TVolume>& mounted, const QString& path);
// The short name a drive button shows: "/" for the root, else the label, else the last
// component of the mount point.
QString VolumeCaption(const TVolume& volume);
// The kind of a mount by its file system type, its source and its block device's sysfs
// entry below `sysfsRoot` (which may be empty).
TDriveKind ClassifyVolume(const QByteArray& fsType, const QString& source,
                          const QByteArray& deviceNumber, const QString& sysfsRoot);
// Whether `fsType` is a file system reached over a network.
bool IsRemoteFileSystemType(const QByteArray& fsType);

// Label, free space and network presence through the installed source.
QString VolumeLabelAt(const QString& path, bool* ok = nullptr);
bool VolumeFreeSpaceAt(const QString& path, qint64& freeBytes, qint64& totalBytes);
bool NetworkPresent();

// ---- system folders ---------------------------------------------------------------------

// The mount points of virtual file systems (proc, sysfs, ...), which count as system
// folders. Taken once from the table; ask IsSystemFolder per entry of a listed folder.
class TSystemFolders
{
public:
    TSystemFolders();   // from the installed source's table
    explicit TSystemFolders(const std::vector<TVolume>& mounted);
    // Whether the entry `name` of the folder `folder` (as the OS spells both) is such a mount
    // point. Costs nothing unless `name` is the last component of one.
    bool IsSystemEntry(const QByteArray& folder, const QByteArray& name) const;
    // Whether one of those mount points has the last component `name`: the cheap test that
    // comes first.
    bool IsMountName(QByteArrayView name) const;
    bool Empty() const { return FPoints.empty(); }

private:
    std::vector<QByteArray> FPoints;   // real paths, as the kernel spells them
};
