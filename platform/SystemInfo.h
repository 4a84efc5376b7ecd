#pragma once
// Machine, volume and network queries.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <vector>

QString HostName();
QString AccountName();          // from the password database; empty when unknown
QString OSPrettyName();         // the distribution's pretty name; empty when unknown
bool AnyNetworkInterfaceUp();   // an interface other than loopback is up
// Mount point holding `path` (the longest mount point that is a prefix of it).
QString MountPointOf(const QString& path);
bool VolumeFreeSpace(const QString& path, qint64& freeBytes, qint64& totalBytes);
// File system label; empty when it has none; `ok` false when the volume cannot be queried.
QString VolumeLabel(const QString& path, bool* ok = nullptr);

// One line of the kernel's mount table, in the kernel's own bytes (escapes resolved).
struct TMountEntry
{
    QByteArray MountPoint;
    QByteArray FsType;
    QByteArray Source;
    QByteArray DeviceNumber;   // "major:minor" of the mounted device
    QByteArray Root;           // the folder of that device seen at the mount point
};
// The current mount table (/proc/self/mountinfo); empty when it cannot be read.
std::vector<TMountEntry> ReadMountTable();
// Parses mount table text in the mountinfo format; split out so tests can feed lines.
std::vector<TMountEntry> ParseMountTable(const QByteArray& text);
// proc, sysfs, devtmpfs, devpts, cgroup (both versions), securityfs, debugfs, tracefs,
// pstore, bpf, mqueue, configfs, fusectl, hugetlbfs, binfmt_misc, autofs.
bool IsVirtualFileSystemType(QByteArrayView fsType);
// The longest of `mountPoints` that is `path` or a folder above it (whole components only);
// "/" when none is. Pure, for tests.
QString LongestMountPrefix(const QString& path, const QStringList& mountPoints);
