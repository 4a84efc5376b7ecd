// The settings location, the user folders and the folder picker.

#include "tools/nv_FrameTools.h"

#include "platform/Errors.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/SystemInfo.h"
#include "platform/UserFolders.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

QString SettingsFileName;
QString SettingsDir;
QString OptionsSection;
QString BrowseStartDir;

namespace {

const QLatin1String ProbeFileName("IniTest.ini");
const QLatin1String SettingsExtension(".INI");

QString WithoutSlashes(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

bool Occupied(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// A probe name nobody uses yet, for when a file called like the probe is already there: that
// file may well be someone's, and the probe would write into it and delete it.
QString FreeProbePath(const QString& folder)
{
    for (;;) {
        const QString candidate = folder + QStringLiteral("IniTest-%1.ini")
            .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
        if (!Occupied(candidate))
            return candidate;
    }
}

TUserFolder UserFolderOf(TSpecialFolder folder)
{
    switch (folder) {
    case TSpecialFolder::Desktop:
        return TUserFolder::Desktop;
    case TSpecialFolder::Personal:
        return TUserFolder::Documents;
    case TSpecialFolder::Network:
        return TUserFolder::Network;
    case TSpecialFolder::Pictures:
        return TUserFolder::Pictures;
    case TSpecialFolder::Music:
        return TUserFolder::Music;
    }
    return TUserFolder::Desktop;
}

} // namespace

TSettingsLocation ComputeSettingsLocation(const QString& programFile, bool exeDirWritable,
                                          const QString& configDir)
{
    const QFileInfo program(programFile);
    const QString programDir = IncludeBackslash(program.absolutePath());
    const QString iniName = program.fileName() + SettingsExtension;

    TSettingsLocation location;
    if (exeDirWritable || configDir.isEmpty()) {
        // Without a configuration folder the fallback would be a path relative to whatever
        // folder we were started from; the program's own folder is the better guess.
        location.Dir = programDir;
    } else {
        const QString folder = WithoutSlashes(programDir);
        const QString folderName = folder == QLatin1String("/")
            ? QString()
            : folder.mid(folder.lastIndexOf(QLatin1Char('/')) + 1);
        location.Dir = IncludeBackslash(configDir);
        if (!folderName.isEmpty())
            location.Dir += folderName + QLatin1Char('/');
    }
    location.FileName = location.Dir + iniName;
    return location;
}

bool IsDirWritableForSettings(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    const QString dir = IncludeBackslash(WithoutSlashes(folder));
    QString probe = dir + ProbeFileName;
    if (Occupied(probe))
        probe = FreeProbePath(dir);
    try {
        TIniFile ini(probe);
        ini.WriteString(QStringLiteral("Optionen"), QStringLiteral("Writing"),
                        QStringLiteral("Test"));
    } catch (const std::exception&) {
        return false;
    }
    QFile::remove(probe);
    return true;
}

TSettingsLocation PrepareSettingsLocation(const QString& programFile, const QString& configDir)
{
    const bool writable = IsDirWritableForSettings(QFileInfo(programFile).absolutePath());
    const TSettingsLocation location = ComputeSettingsLocation(programFile, writable, configDir);
    if (!writable)
        QDir().mkpath(location.Dir); // a failure shows later, when a setting is written
    return location;
}

void InitSettingsLocation()
{
    if (!SettingsFileName.isEmpty())
        return;
    const TSettingsLocation location = PrepareSettingsLocation(ProgramFilePath(),
                                                               UserConfigDir());
    SettingsDir = location.Dir;
    SettingsFileName = location.FileName;
    OptionsSection = GetComputerNameText() + QStringLiteral("Optionen");
}

void ClearSettingsLocation()
{
    SettingsFileName.clear();
    SettingsDir.clear();
    OptionsSection.clear();
    BrowseStartDir.clear();
}

QString GetUserNameText()
{
    const QString name = AccountName();
    return name.isEmpty() ? QStringLiteral("All Users") : name;
}

bool IsExeDirWritable()
{
    return IsDirWritableForSettings(ProgramDir());
}

QString GetSpecialFolderPath(TSpecialFolder folder)
{
    return UserFolderPath(UserFolderOf(folder));
}

QString ShellBrowseFolder(TSpecialFolder root, const QString& title)
{
    // The desktop is the top of the shell's namespace, with every drive and network place
    // below it: a picker rooted there reaches the whole file system, and opens at the user's
    // desktop folder when the caller names no start folder. Every other root is its folder.
    const bool wholeTree = root == TSpecialFolder::Desktop;
    const QString rootPath = wholeTree ? QDir::rootPath() : GetSpecialFolderPath(root);
    if (rootPath.isEmpty())
        return QString();
    QString start = BrowseStartDir;
    if (start.isEmpty() && wholeTree)
        start = GetSpecialFolderPath(TSpecialFolder::Desktop);
    return PickFolder(QApplication::activeWindow(), rootPath, start, title);
}

QString TrimBrowseStartDir(const QString& startDir)
{
    if (startDir.size() > 1 && startDir.endsWith(QLatin1Char('/')))
        return startDir.left(startDir.size() - 1);
    return startDir;
}

QString BrowseForFolder(const QString& startDir, TSpecialFolder root, const QString& title)
{
    struct TClearStart
    {
        ~TClearStart() { BrowseStartDir.clear(); }
    } clearStart;
    BrowseStartDir = TrimBrowseStartDir(startDir);
    return ShellBrowseFolder(root, title);
}

TIniFile* SettingsOrOwn(TIniFile* settings, std::unique_ptr<TIniFile>& own)
{
    if (settings)
        return settings;
    own = std::make_unique<TIniFile>(SettingsFileName);
    return own.get();
}
