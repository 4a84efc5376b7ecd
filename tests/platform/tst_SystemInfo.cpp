// Machine, volume and network queries.

#include <gtest/gtest.h>

#include <QFile>
#include <QSysInfo>

#include <pwd.h>
#include <unistd.h>

#include "platform/SystemInfo.h"

TEST(MountTable, ParsesMountinfoLines)
{
    // The second line has optional fields before the " - " separator, the third an octal-escaped
    // space in its mount point; the line without a separator and the empty line must yield no
    // entry.
    const QByteArray text =
        "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "21 27 0:20 / /proc rw,relatime shared:5 master:1 - proc proc rw\n"
        "60 27 8:17 / /media/usb\\040stick rw - vfat /dev/sdb1 rw\n"
        "malformed line without separator\n"
        "\n";
    const std::vector<TMountEntry> table = ParseMountTable(text);
    // Three, not five: bad lines are dropped rather than turned into empty entries.
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0].MountPoint, QByteArray("/"));
    EXPECT_EQ(table[0].FsType, QByteArray("ext4"));
    EXPECT_EQ(table[0].Source, QByteArray("/dev/vda"));
    EXPECT_EQ(table[1].MountPoint, QByteArray("/proc"));
    EXPECT_EQ(table[1].FsType, QByteArray("proc")) << "optional fields before the dash";
    // "\040" in the mount point is decoded to a space.
    EXPECT_EQ(table[2].MountPoint, QByteArray("/media/usb stick")) << "escaped space";
}

TEST(MountTable, VirtualFileSystemTypes)
{
    for (const char* kind : {"proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2",
                             "securityfs", "debugfs", "tracefs", "pstore", "bpf", "mqueue",
                             "configfs", "fusectl", "hugetlbfs", "binfmt_misc", "autofs"})
        EXPECT_TRUE(IsVirtualFileSystemType(kind)) << kind;
    // Matching is by exact name: "procfs" and the empty string do not count although "proc" does.
    // tmpfs and network types are real file systems here.
    for (const char* kind : {"ext4", "tmpfs", "nfs4", "vfat", "fuse.sshfs", "", "procfs"})
        EXPECT_FALSE(IsVirtualFileSystemType(kind)) << kind;
}

TEST(MountTable, LongestMountPrefixOnWholeComponents)
{
    // A mount matches only at a whole path component: "/homework/x" shares text with "/home" but
    // falls to "/", and "/mnt/ab" does not belong to "/mnt/a".
    const QStringList mounts = {"/", "/home", "/media/usb stick", "/mnt/a"};
    const std::vector<std::pair<QString, QString>> cases = {
        {"/home/user/Bilder", "/home"},
        {"/home", "/home"},
        {"/homework/x", "/"},
        {"/media/usb stick/DCIM", "/media/usb stick"},
        {"/mnt/ab", "/"},
        {"/", "/"},
    };
    for (const auto& [path, mount] : cases)
        EXPECT_EQ(LongestMountPrefix(path, mounts), mount) << path.toStdString();
}

// Reads this machine's own table; the /proc case runs only where /proc exists.
TEST(MountTable, MountPointsOfThisMachine)
{
    EXPECT_EQ(MountPointOf(QStringLiteral("/")), QStringLiteral("/"));
    if (QFile::exists(QStringLiteral("/proc/self"))) {
        EXPECT_EQ(MountPointOf(QStringLiteral("/proc/self/fd")), QStringLiteral("/proc"));
    }
    EXPECT_FALSE(ReadMountTable().empty());
}

TEST(Machine, NamesOfHostAccountAndSystem)
{
    // Each answer is checked against what Qt and the C library report for the same effective user.
    EXPECT_EQ(HostName(), QSysInfo::machineHostName());
    const passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(AccountName(), QString::fromLocal8Bit(pw->pw_name));
    if (QFile::exists(QStringLiteral("/etc/os-release"))) {
        // An empty name fails only where /etc/os-release exists to be read.
        EXPECT_FALSE(OSPrettyName().isEmpty());
    }
    (void)AnyNetworkInterfaceUp();  // must not crash where no interface exists
}

TEST(Volumes, FreeSpaceAndLabel)
{
    // Preset to -5 so the checks below show that both outputs were written.
    qint64 freeBytes = -5, totalBytes = -5;
    ASSERT_TRUE(VolumeFreeSpace(QStringLiteral("/"), freeBytes, totalBytes));
    EXPECT_GE(freeBytes, 0);
    EXPECT_GT(totalBytes, 0);
    EXPECT_LE(freeBytes, totalBytes);
    // A path that does not exist must make the query fail.
    EXPECT_FALSE(VolumeFreeSpace(QStringLiteral("/nonexistent-volume-xyz"), freeBytes,
                                 totalBytes));

    bool ok = false;
    VolumeLabel(QStringLiteral("/"), &ok);
    EXPECT_TRUE(ok);
    // A failed label lookup returns an empty string and sets ok to false.
    EXPECT_EQ(VolumeLabel(QStringLiteral("/nonexistent-volume-xyz"), &ok), QString());
    EXPECT_FALSE(ok);
}
