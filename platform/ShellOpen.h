#pragma once
// Opening a file with an application, through the desktop's own registry of applications
// (desktop entries, mimeapps.list and their field codes, read by the library that owns them).
// No shell is ever involved: a file name reaches the program as one argument, whatever
// characters it holds.

#include <QString>
#include <vector>

// One application that can open files.
struct TAppEntry
{
    QString Id;         // the desktop entry's id, as LaunchApplication takes it
    QString Name;       // the name the user knows it by
    QString IconName;   // a theme icon name, or a file path when it begins with '/'
    bool ForType = false;  // its desktop entry declares the file's type
};

// The file's MIME type, by its name and its first bytes; "application/octet-stream" when
// nothing better is known.
QString FileContentType(const QString& path);

enum class TLaunchResult
{
    Started,
    NoApplication,  // no default application for the file's type
    Failed,         // there is one, but it could not be started; see the error text
};

// Starts the default application of the file's type on it.
TLaunchResult OpenWithDefaultApplication(const QString& path, QString* error = nullptr);

// The applications that declare `contentType` (the recommended ones first), then every other
// application that is meant to be shown in menus, by name. Each appears once.
std::vector<TAppEntry> ApplicationsForType(const QString& contentType);

// Starts the application `appId` (TAppEntry::Id) on the file.
bool LaunchApplication(const QString& appId, const QString& path, QString* error = nullptr);

// Starts a command line the user typed on the file: the program and its own arguments are
// split as a shell would split them, but no shell runs; "%f" marks where the file goes, and
// without it the file is the last argument.
bool LaunchCommandLine(const QString& commandLine, const QString& path,
                       QString* error = nullptr);
