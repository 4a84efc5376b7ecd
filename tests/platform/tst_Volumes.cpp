// Mounted volumes from a recorded mount table and a fake sysfs folder: kinds, the drive
// list, the volume holding a path, captions, labels, free space, network, system folders.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "platform/Paths.h"
#include "platform/Volumes.h"
#include "tests/helpers/TestDir.h"
#include "tools/nv_FrameTools.h"

namespace {

// One mountinfo line; the optional fields before the dash vary in real tables.
QByteArray Line(int id, const char* devNumber, const char* root, const char* mountPoint,
                const char* type, const char* source, const char* optional = "")
{
    // Fields are id, parent, device number, root, mount point, options, optional fields, dash,
    // type, source, super options. Line(28, "8:2", "/", "/home", "ext4", "/dev/sda2") gives "28 1
    // 8:2 / /home rw,relatime - ext4 /dev/sda2 rw"; with optional "shared:5" that text and a space
    // come before the dash, and an empty one adds no extra space.
    return QByteArray::number(id) + " 1 " + devNumber + ' ' + root + ' ' + mountPoint
        + " rw,relatime " + optional + (optional[0] ? " " : "") + "- " + type + ' ' + source
        + " rw\n";
}

void WriteFile(const QString& path, const QByteArray& text)
{
    // The device folders are deep, so every parent is created first.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // An ASSERT inside a void helper only leaves the helper; the calling test goes on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// A block device folder below sys/devices and its link sys/dev/block/<number>.
void AddBlockDevice(const QString& sys, const QString& devicePath, const char* number,
                    const char* removable, bool partition = false)
{
    const QString folder = sys + QStringLiteral("/devices/") + devicePath;
    QDir().mkpath(folder);
    // A partition writes the removable flag into its parent disk's folder, so the classification
    // has to read the disk's flag to see it.
    if (partition) {
        WriteFile(folder + QStringLiteral("/partition"), "1\n");
        WriteFile(folder + QStringLiteral("/../removable"), QByteArray(removable) + '\n');
    } else {
        WriteFile(folder + QStringLiteral("/removable"), QByteArray(removable) + '\n');
    }
    QDir().mkpath(sys + QStringLiteral("/dev/block"));
    // The link, named by the major:minor number from mountinfo, is what leads from a mount line to
    // its device folder.
    ASSERT_TRUE(QFile::link(folder, sys + QStringLiteral("/dev/block/") + number));
}

// A machine with one volume of every kind, and the things that must not show as drives.
struct FakeMachine
{
    TestDir dir;
    // Shared with SetVolumeSource, so a test can change Network or MountInfo afterwards and the
    // next query sees the change.
    std::shared_ptr<TRecordedVolumeSource> source = std::make_shared<TRecordedVolumeSource>();

    FakeMachine()
    {
        const QString sys = dir.Path() + QStringLiteral("sys");
        // The system disk: not removable and not on USB.
        AddBlockDevice(sys, QStringLiteral("pci0000:00/0000:00:02.0/virtio1/block/vda"), "254:0",
                       "0");
        // A USB stick that calls itself fixed, partitioned.
        AddBlockDevice(sys,
                       QStringLiteral("pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/"
                                      "target6:0:0/6:0:0:0/block/sdb/sdb1"),
                       "8:17", "0", true);
        // A card reader on the SATA bus that says it is removable.
        AddBlockDevice(sys, QStringLiteral("pci0000:00/0000:00:17.0/ata3/block/sdc/sdc1"),
                       "8:33", "1", true);
        // An optical drive and a floppy that call themselves removable, then a partition of a
        // fixed SATA disk.
        AddBlockDevice(sys, QStringLiteral("pci0000:00/0000:00:17.0/ata1/block/sr0"), "11:0",
                       "1");
        AddBlockDevice(sys, QStringLiteral("platform/floppy.0/block/fd0"), "2:0", "1");
        AddBlockDevice(sys, QStringLiteral("pci0000:00/0000:00:17.0/ata2/block/sda/sda2"),
                       "8:2", "0", true);

        source->Sysfs = sys;
        // The table mixes virtual mounts, fixed disks, tmpfs, one stick mounted three times (twice
        // at its root and once at its "/photos" folder), escaped names, several network types, two
        // mounts stacked on /mnt/over, autofs, a name byte that is not UTF-8, and a damaged line.
        source->MountInfo =
            Line(21, "0:20", "/", "/proc", "proc", "proc", "shared:5")
            + Line(22, "0:21", "/", "/sys", "sysfs", "sysfs")
            + Line(23, "0:6", "/", "/dev", "devtmpfs", "devtmpfs")
            + Line(27, "254:0", "/", "/", "ext4", "/dev/vda", "shared:1")
            + Line(28, "8:2", "/", "/home", "ext4", "/dev/sda2")
            + Line(29, "0:40", "/", "/tmp", "tmpfs", "tmpfs")
            + Line(30, "0:41", "/", "/run", "tmpfs", "tmpfs")
            + Line(31, "8:17", "/", "/media/anna/STICK", "vfat", "/dev/sdb1")
            + Line(32, "8:17", "/", "/mnt/stick-again", "vfat", "/dev/sdb1")
            + Line(33, "8:17", "/photos", "/mnt/photos", "vfat", "/dev/sdb1")
            + Line(34, "8:33", "/", "/run/media/anna/My\\040Card", "exfat", "/dev/sdc1")
            + Line(35, "11:0", "/", "/media/anna/CDROM", "iso9660", "/dev/sr0")
            + Line(36, "2:0", "/", "/mnt/floppy", "vfat", "/dev/fd0")
            + Line(37, "0:50", "/", "/srv/data", "nfs4", "server:/export/data")
            + Line(38, "0:51", "/", "/mnt/share", "cifs", "//server/share")
            + Line(39, "0:52", "/", "/home/anna/remote", "fuse.sshfs", "anna@host:")
            + Line(40, "0:53", "/", "/mnt/ram", "tmpfs", "tmpfs")
            + Line(41, "0:54", "/", "/mnt/over", "ext4", "/dev/loop0")
            + Line(42, "0:55", "/", "/mnt/over", "tmpfs", "tmpfs")
            + Line(43, "0:56", "/", "/mnt/autofs", "autofs", "systemd-1")
            + Line(44, "0:57", "/", "/mnt/caf\\351", "tmpfs", "tmpfs")
            + "damaged line\n";
        // Labels are keyed by mount point; the one for "/" is later shown not to reach the root's
        // caption.
        source->Labels.insert(QStringLiteral("/media/anna/STICK"), QStringLiteral("FOTOS"));
        source->Labels.insert(QStringLiteral("/"), QStringLiteral("system"));
        // Only /srv/data has recorded space; its first figure is the one the free-space text below
        // is built from.
        source->Free.insert(QStringLiteral("/srv/data"), {1048576000, 2097152000});
        source->Network = true;
        // Installed for the whole process, so every volume function reads this fake until the
        // destructor removes it.
        SetVolumeSource(source);
    }
    // Setting null returns to the real machine, which ThisMachine needs; without it later tests
    // would still see this fake.
    ~FakeMachine() { SetVolumeSource(nullptr); }
};

// Returns a pointer into the given vector, valid only while that vector lives, or null when no
// volume has that mount point.
const TVolume* Find(const std::vector<TVolume>& volumes, const QString& mountPoint)
{
    for (const TVolume& v : volumes)
        if (v.MountPoint == mountPoint)
            return &v;
    return nullptr;
}

} // namespace

TEST(Volumes, KindOfEveryMount)
{
    FakeMachine machine;
    const std::vector<TVolume> mounted = MountedVolumes();
    const std::vector<std::pair<QString, TDriveKind>> cases = {
        {"/proc", TDriveKind::None},
        {"/dev", TDriveKind::None},
        {"/", TDriveKind::Fixed},
        {"/home", TDriveKind::Fixed},
        {"/tmp", TDriveKind::RamDisk},
        {"/media/anna/STICK", TDriveKind::Removable},          // on USB
        {"/run/media/anna/My Card", TDriveKind::Removable},   // removable flag of its disk
        {"/media/anna/CDROM", TDriveKind::CDRom},
        {"/mnt/floppy", TDriveKind::Floppy},
        {"/srv/data", TDriveKind::Remote},
        {"/mnt/share", TDriveKind::Remote},
        {"/home/anna/remote", TDriveKind::Remote},
        {"/mnt/ram", TDriveKind::RamDisk},
        {"/mnt/over", TDriveKind::RamDisk},                   // the mount on top counts
        {"/mnt/autofs", TDriveKind::None},
    };
    for (const auto& [mountPoint, kind] : cases) {
        const TVolume* v = Find(mounted, mountPoint);
        ASSERT_NE(v, nullptr) << mountPoint.toStdString();
        EXPECT_EQ(int(v->Kind), int(kind)) << mountPoint.toStdString();
    }
    // Two lines mount on /mnt/over but only one entry exists, and the expected RamDisk kind is
    // that of the later tmpfs line.
    int over = 0;
    for (const TVolume& v : mounted)
        over += v.MountPoint == QLatin1String("/mnt/over");
    EXPECT_EQ(over, 1);
}

TEST(Volumes, KindsWithoutSysfsAndByDeviceName)
{
    // No sysfs folder is given, so each kind must come from the type, the source name and the
    // device number alone.
    const struct
    {
        const char* type;
        const char* source;
        const char* number;
        TDriveKind kind;
    } cases[] = {
        {"ext4", "/dev/sda1", "8:1", TDriveKind::Fixed},      // nothing known: fixed
        {"vfat", "/dev/fd1", "2:1", TDriveKind::Floppy},
        {"udf", "/dev/sr1", "11:1", TDriveKind::CDRom},
        {"ext4", "/dev/sr0", "11:0", TDriveKind::CDRom},
        {"ramfs", "ramfs", "0:9", TDriveKind::RamDisk},
        {"9p", "hostshare", "0:9", TDriveKind::Remote},
        {"smb3", "//s/x", "0:9", TDriveKind::Remote},
        {"davfs", "https://x/", "0:9", TDriveKind::Remote},
        {"fuse.portal", "portal", "0:9", TDriveKind::Fixed},
        {"sysfs", "sysfs", "0:9", TDriveKind::None},
        {"ext4", "/dev/fdisk-like", "8:3", TDriveKind::Fixed}, // "fd" without a number
    };
    // Traced: ext4 on "/dev/sr0" is CDRom, so the device name outweighs the file system type;
    // "/dev/fdisk-like" starts with "fd" but no number follows, so it stays Fixed; "fuse.portal"
    // is Fixed, unlike the sshfs mount.
    for (const auto& c : cases)
        EXPECT_EQ(int(ClassifyVolume(c.type, QString::fromLatin1(c.source), c.number, QString())),
                  int(c.kind))
            << c.type << ' ' << c.source;
}

TEST(Volumes, DriveListOrderFilterAndDuplicates)
{
    FakeMachine machine;
    QStringList points;
    for (const TVolume& v : DriveVolumes())
        points << v.MountPoint;
    // The expected name is built with the library's own decoding, and the last check shows it
    // encodes back to the recorded bytes.
    const QString cafe = QStringLiteral("/mnt/caf") + DecodeFileName(QByteArray("\xe9"));
    // Root first, then by mount point. The virtual mounts, autofs, /tmp, /run and the stick's
    // second root mount are missing; /tmp is classified RamDisk yet left out while /mnt/ram is
    // kept, so kind alone does not decide membership.
    const QStringList expected = {
        "/",                       // the root first
        "/home",
        "/home/anna/remote",
        "/media/anna/CDROM",
        "/media/anna/STICK",       // and not again at /mnt/stick-again
        cafe,                      // a name that is not UTF-8 keeps its byte
        "/mnt/floppy",
        "/mnt/over",
        "/mnt/photos",             // another folder of the stick: a drive of its own
        "/mnt/ram",
        "/mnt/share",
        "/run/media/anna/My Card",
        "/srv/data",               // network mounts anywhere
    };
    EXPECT_EQ(points, expected);
    EXPECT_EQ(EncodeFileName(cafe), QByteArray("/mnt/caf\xe9"));
}

TEST(Volumes, VolumeHoldingAPath)
{
    FakeMachine machine;
    // Paths are tidied before matching, and a mount point counts only as whole components, so a
    // name that merely begins with the stick's mount point text belongs to "/".
    const std::vector<std::pair<QString, QString>> cases = {
        {"/media/anna/STICK/DCIM/100", "/media/anna/STICK"},
        {"/media/anna/STICKY", "/"},                 // whole components only
        {"/home/anna/remote/x", "/home/anna/remote"},
        {"/home/anna", "/home"},
        {"/home", "/home"},
        {"/usr/share", "/"},
        {"/mnt/over/a", "/mnt/over"},
        {"/home//anna/./x/..", "/home"},            // written untidily
    };
    for (const auto& [path, mountPoint] : cases)
        EXPECT_EQ(VolumeOf(path).MountPoint, mountPoint) << path.toStdString();
    // The returned volume carries its kind as well as its mount point.
    EXPECT_EQ(int(VolumeOf(QStringLiteral("/srv/data/x")).Kind), int(TDriveKind::Remote));
}

TEST(Volumes, CaptionsLabelsFreeSpaceNetwork)
{
    FakeMachine machine;
    const std::vector<TVolume> drives = DriveVolumes();
    // The root keeps "/" as its caption although the label "system" is recorded for it.
    EXPECT_EQ(VolumeCaption(*Find(drives, "/")), QStringLiteral("/")) << "root keeps /";
    EXPECT_EQ(VolumeCaption(*Find(drives, "/media/anna/STICK")), QStringLiteral("FOTOS"));
    // Without a label the caption is the mount point's last component, with its escaped space
    // decoded.
    EXPECT_EQ(VolumeCaption(*Find(drives, "/run/media/anna/My Card")),
              QStringLiteral("My Card"));

    // The helpers the panels call go through the same source.
    EXPECT_EQ(GetVolumeName(QStringLiteral("/media/anna/STICK/DCIM")), QStringLiteral("FOTOS"));
    // A volume without a label gets the fixed name "Namenlos".
    EXPECT_EQ(GetVolumeName(QStringLiteral("/mnt/ram")), QStringLiteral("Namenlos"));
    // Compared with the formatter's own output for the recorded figure and the current locale's
    // decimal point, not with a fixed string.
    EXPECT_EQ(GetDiskFreeText(QStringLiteral("/srv/data")),
              FormatDiskFreeText(1048576000, QLocale().decimalPoint()));
    EXPECT_TRUE(IsNetworkPresent());
    // The network state is read from the source on each call, so the change shows at once.
    machine.source->Network = false;
    EXPECT_FALSE(IsNetworkPresent());

    // An empty table knows no volume: the label query fails, the name is the root.
    machine.source->MountInfo.clear();
    bool ok = true;
    EXPECT_EQ(VolumeLabelAt(QStringLiteral("/x"), &ok), QString());
    EXPECT_FALSE(ok);
    EXPECT_EQ(VolumeOf(QStringLiteral("/x")).MountPoint, QStringLiteral("/"));
    // With no table, "/x" falls back to "/" with kind None, and the drive list is empty.
    EXPECT_EQ(int(VolumeOf(QStringLiteral("/x")).Kind), int(TDriveKind::None));
    EXPECT_TRUE(DriveVolumes().empty());
}

TEST(Volumes, SystemFoldersAreVirtualMountPoints)
{
    TestDir dir;
    // Mount points are stored in canonical form, so the link case below exercises resolving only
    // the queried folder.
    const QString base = QDir(dir.Path()).canonicalPath();
    QDir().mkpath(base + QStringLiteral("/root/proc"));
    QDir().mkpath(base + QStringLiteral("/root/data/proc"));
    ASSERT_TRUE(QFile::link(base + QStringLiteral("/root"), base + QStringLiteral("/link")));
    TVolume proc;
    proc.MountPoint = base + QStringLiteral("/root/proc");
    proc.FsType = "proc";
    TVolume tmp;
    tmp.MountPoint = base + QStringLiteral("/root/data");
    tmp.FsType = "tmpfs";
    // A folder and a name form a system entry when together they resolve to a virtual mount point;
    // tmpfs does not count.
    const TSystemFolders system({proc, tmp});
    EXPECT_TRUE(system.IsSystemEntry(EncodeFileName(base + "/root"), "proc"));
    EXPECT_TRUE(system.IsSystemEntry(EncodeFileName(base + "/root/"), "proc"));
    EXPECT_TRUE(system.IsSystemEntry(EncodeFileName(base + "/link"), "proc")) << "via a link";
    EXPECT_FALSE(system.IsSystemEntry(EncodeFileName(base + "/root/data"), "proc"));
    EXPECT_FALSE(system.IsSystemEntry(EncodeFileName(base + "/root"), "data")) << "tmpfs";
    // "pro" is only a prefix of "proc" and does not match.
    EXPECT_FALSE(system.IsSystemEntry(EncodeFileName(base + "/root"), "pro"));
    // A folder that does not exist cannot be resolved and so holds no system entry.
    EXPECT_FALSE(system.IsSystemEntry(EncodeFileName(base + "/gone"), "proc"));
}

TEST(Volumes, ThisMachine)
{
    // The real machine: the fake is removed so the live mount table is read.
    SetVolumeSource(nullptr);
    const std::vector<TVolume> drives = DriveVolumes();
    ASSERT_FALSE(drives.empty());
    EXPECT_EQ(drives.front().MountPoint, QStringLiteral("/"));
    for (const TVolume& v : drives)
        EXPECT_NE(int(v.Kind), int(TDriveKind::None)) << v.MountPoint.toStdString();
    EXPECT_EQ(VolumeOf(QStringLiteral("/")).MountPoint, QStringLiteral("/"));
    if (QFile::exists(QStringLiteral("/proc/self"))) {
        EXPECT_EQ(VolumeOf(QStringLiteral("/proc/self")).MountPoint, QStringLiteral("/proc"));
        // Built without a list, TSystemFolders reads this machine's mounts, where /proc is
        // virtual.
        EXPECT_TRUE(TSystemFolders().IsSystemEntry("/", "proc"));
    }
}
