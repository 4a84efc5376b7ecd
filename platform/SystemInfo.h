#pragma once
// Machine, volume and network queries.

#include <QString>

QString HostName();
QString AccountName();          // from the password database; empty when unknown
QString OSPrettyName();         // the distribution's pretty name; empty when unknown
bool AnyNetworkInterfaceUp();   // an interface other than loopback is up
// Mount point holding `path` (the longest mount point that is a prefix of it).
QString MountPointOf(const QString& path);
bool VolumeFreeSpace(const QString& path, qint64& freeBytes, qint64& totalBytes);
// File system label; empty when it has none; `ok` false when the volume cannot be queried.
QString VolumeLabel(const QString& path, bool* ok = nullptr);
