#pragma once
// One line of a recorded mount table, in the format of /proc/self/mountinfo: a volume of
// `type` from `source` (device `number`, "major:minor") mounted at `mountPoint`.

#include <QByteArray>
#include <QString>

#include "platform/Paths.h"

inline QByteArray MountLine(int id, const QString& mountPoint, const char* type,
                            const char* source, const char* number)
{
    QByteArray point = EncodeFileName(mountPoint);
    point.replace(" ", "\\040");
    return QByteArray::number(id) + " 1 " + number + " / " + point + " rw - " + type + ' '
        + source + " rw\n";
}
