#pragma once
// Small file, text, display and system helpers shared by the panels.
// Every helper reports failure through its result and never throws.

#include <QObject>
#include <QString>
#include <memory>

#include <QRect>

#include "platform/Screens.h"
#include "tools/nv_FrameVars.h"

struct TFileTexts;  // platform/PropertiesDialog.h
struct TFoundFile;  // platform/FileFinder.h

class QFontMetrics;
class QMenu;
class QObject;
class QPainter;
class QRect;
class QAbstractButton;
class QComboBox;
class QWidget;
class TIniFile;

// ---- file entry record and text helpers -------------------------------------------------

// A new record for the first entry matching `path` (which may hold wildcards), or none.
std::unique_ptr<TFR_FileInfo> GetFileInfo(const QString& path);
// Fills `info` from a directory entry exactly as GetFileInfo does (Name, Path, Size, Modified,
// DateText, TimeText, Ext). `mtime` is seconds since the epoch (UTC).
void FillFileInfo(TFR_FileInfo& info, const QString& name, const QString& path, qint64 size,
                  qint64 mtime);
// The same from what FindFiles reported, its local time included. The folder scan uses it.
void FillFileInfo(TFR_FileInfo& info, const TFoundFile& found, const QString& path);
// Makes a record of an earlier read the one FillFileInfo makes of `found` in a fresh record,
// keeping the strings it holds that read the same: nothing of its earlier entry is left.
void RefillFileInfo(TFR_FileInfo& info, const TFoundFile& found, const QString& path);
// The entry's folder and name joined: the path every action on a row uses.
QString FullFileName(const TFR_FileInfo& info);
// The extension rule of TFR_FileInfo::Ext, from a file name.
QString FileExtKey(const QString& name);
// "dd.mm.yyyy hh:mm" and friends without a locale round trip. Letters as Qt's: d dd M MM yy
// yyyy h hh H HH m mm s ss (hours always 24 h); text in single quotes and other characters
// are copied.
QString FormatFRDateTime(TFRDateTime t, const char* format);
// The local wall-clock time of a calendar date and time, as Modified holds it.
TFRDateTime EncodeFRDateTime(int year, int month, int day, int hour = 0, int minute = 0,
                             int second = 0);

bool IsDirAccessible(const QString& path);
void WaitTicks(quint32 milliseconds);
// Whether a WaitTicks is under way further up the stack. Work that would hold the thread for
// long (a thumbnail run) waits until it is over: the waiter means to go on after its time,
// not after that work.
bool WaitingTicks();
void FitToBox(int boxWidth, int boxHeight, double& width, double& height);
QString FormatFileSize(qint64 size);
// The same with a given decimal separator instead of the current locale's.
QString FormatFileSize(qint64 size, const QString& decimalPoint);
QString FitTextToWidth(int maxWidth, const QFontMetrics& metrics, const QString& text);
// Keeps the names: add or remove the platform's path delimiter ('/').
QString IncludeBackslash(const QString& text);
QString ExcludeBackslash(const QString& text);
bool MoveFileSafe(const QString& source, const QString& destination);
void AppendDelimited(QChar separator, QString& list, const QString& item);
void PopupUnderButton(QAbstractButton* button, QMenu* menu);
QString GetComputerNameText();
// The computer's name followed by the component's name (FrameName).
QString GetFrameKey(const QObject* component);
// The component's object name; for a component its host left unnamed, a default that stays
// the same from run to run while the host builds the same window: its class and its place
// among its parent's children, up to the nearest named ancestor or the window, as in
// "TmainLBDemo.QWidget.TFrame_FileBox-2" for the second file list in one parent. Two
// unnamed panels of one window thus never share one settings section. Made at the first
// call and kept for the component's life.
QString FrameName(const QObject* component);
QString GetToken(QChar separator, const QString& text, int n);
int CountTokens(QChar separator, const QString& text);
// Everything up to and including the last '/' of a path; empty when it has none.
QString FolderPart(const QString& path);

// A text the user typed and the program refused, said where the user looks and without a
// window to close: the box's text in red, the reason as its tooltip (shown at once below
// the box), until Clear, which the box's owner calls at the next edit. A child of the box.
class TRefusalMark : public QObject
{
public:
    // `plainTip`: the box's tooltip while it is not marked.
    explicit TRefusalMark(QComboBox* box, const QString& plainTip = QString());
    void Mark(const QString& why);
    // Takes the mark back, and a reason still on screen with it; nothing when unmarked.
    void Clear();
    bool Marked() const { return FMarked; }

private:
    QComboBox* FBox;
    QString FPlainTip;
    bool FMarked = false;
};

// ---- shell and system queries -----------------------------------------------------------

// A "drive" is a mounted volume, named by its mount point (or any path on it).
bool IsNetworkPresent();
bool GetDiskFreeBytes(const QString& drive, qint64& freeBytes, qint64& totalBytes);
QString GetDiskFreeText(const QString& drive);
// The text GetDiskFreeText makes of a free byte count ("12,50 GB"), with a given separator.
QString FormatDiskFreeText(qint64 freeBytes, const QString& decimalPoint);
QString GetVolumeName(const QString& drive);
QString GetOSName();
// Whether the modern ("Vista") metric set and user-folder menu apply to this system name.
bool IsModernOSName(const QString& osName);
// The type icon at rect's corner plus (dx, dy), taken at the painted device's pixel density
// and put on whole device pixels.
void DrawShellIcon(QPainter* canvas, const QString& fileName, const QRect& rect, bool large,
                   int dx, int dy);
// The point nearest `logical` that lies on a whole pixel of the painter's device. At a
// fractional pixel ratio (1.5) a logical pixel's edge may fall inside a device pixel; a
// picture drawn 1:1 there would be smeared over two.
QPointF SnapToDevicePixel(const QPainter& canvas, const QPointF& logical);
// The type and size texts of the file list's rows ("jpg", "5 kb"), for the properties dialog.
TFileTexts FileListTexts();
bool ShowFileProperties(QWidget* owner, const QString& fileName, const QString& page);

// ---- settings location and user folders -------------------------------------------------

// Computed once by InitSettingsLocation() before the first window; emptied at the end.
extern QString SettingsFileName;
extern QString SettingsDir;       // ends with '/'
extern QString OptionsSection;
extern QString BrowseStartDir;

// The settings file a panel reads or writes: the host's when it hands one over, else the file
// at SettingsFileName, opened into `own` and closed when `own` goes.
TIniFile* SettingsOrOwn(TIniFile* settings, std::unique_ptr<TIniFile>& own);

// The start-up computation; QApplication must exist. Idempotent.
void InitSettingsLocation();
void ClearSettingsLocation();
QString GetUserNameText();
bool IsExeDirWritable();

// The XDG user folders stand in for the shell's special folders.
enum class TSpecialFolder { Desktop = 0, Personal = 5, Network = 18, Pictures = 39, Music = 13 };
QString GetSpecialFolderPath(TSpecialFolder folder);
QString ShellBrowseFolder(TSpecialFolder root, const QString& title);
QString BrowseForFolder(const QString& startDir, TSpecialFolder root, const QString& title);

// The pieces of the start-up computation, for hosts and tests that need them apart.
struct TSettingsLocation
{
    QString Dir;       // ends with '/'
    QString FileName;  // Dir + program file name + ".INI"
};
// Where the settings live for `programFile`: beside it when its folder is writable,
// otherwise in `configDir` below a folder named like the program's folder. Touches nothing.
TSettingsLocation ComputeSettingsLocation(const QString& programFile, bool exeDirWritable,
                                          const QString& configDir);
// Whether a settings file can be written in `folder`. Leaves nothing behind and never
// changes a file that already lies there.
bool IsDirWritableForSettings(const QString& folder);
// Probe, compute and create the settings folder when it is missing.
TSettingsLocation PrepareSettingsLocation(const QString& programFile, const QString& configDir);
// The folder the picker preselects for `startDir`: one trailing '/' removed, "/" kept.
QString TrimBrowseStartDir(const QString& startDir);

// ---- window placement -------------------------------------------------------------------

// A window's position, size and show state in section "WinPos" of the settings file, under
// GetFrameKey of the window, as "left^top^right^bottom^state^" (the normal rectangle with
// exclusive right and bottom edges; state 1 normal, 2 minimized, 3 maximized).
// The host's settings object is used and left open; without one the file at
// SettingsFileName is opened for the call. Saving swallows every failure.
void SaveWindowPos(QWidget* window, TIniFile* settings);
// Puts the stored placement back; `state`: the stored show state too. False, and the window
// untouched, when there is no entry or it cannot be read as five numbers giving a sensible
// rectangle: the caller then chooses the default placement. Either way the window's normal
// placement is followed from then on, so that SaveWindowPos stores where a window closed
// maximized or minimized stood when it was last shown normally.
bool LoadWindowPos(QWidget* window, bool state, TIniFile* settings);
// The same against given screen facts instead of the running desktop's.
bool LoadWindowPos(QWidget* window, bool state, TIniFile* settings, const TScreenFacts& screens);

struct TWindowPlacement
{
    QRect Bounds;        // the frame's left and top, the window's width and height
    int ShowState = 0;
};
// The placement a stored value gives on the screens described, with the corrections that
// pull a window lying off a single screen back into view. False for a value that is not
// five numbers or whose rectangle is empty, inside out or beyond any screen's coordinates.
bool ComputeWindowPos(const QString& value, const TScreenFacts& screens,
                      TWindowPlacement& placement);
