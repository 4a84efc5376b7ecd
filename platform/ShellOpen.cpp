// GIO's headers come first: they use names that Qt's keywords would turn into macros.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "platform/ShellOpen.h"

#include <QFile>
#include <QMimeDatabase>
#include <QSet>

#include <algorithm>
#include <memory>

#include "platform/Collation.h"
#include "platform/FileOps.h"
#include "platform/Paths.h"

namespace {

struct TUnref
{
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using TGPtr = std::unique_ptr<T, TUnref>;

// A list of GAppInfo* whose entries we own.
struct TAppList
{
    GList* List = nullptr;
    explicit TAppList(GList* list) : List(list) {}
    ~TAppList() { g_list_free_full(List, g_object_unref); }
    TAppList(const TAppList&) = delete;
    TAppList& operator=(const TAppList&) = delete;
};

QString TakeError(GError* error)
{
    if (!error)
        return {};
    const QString text = QString::fromUtf8(error->message);
    g_error_free(error);
    return text;
}

void SetError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

QString IconNameOf(GAppInfo* app)
{
    GIcon* icon = g_app_info_get_icon(app);  // not ours
    if (!icon)
        return {};
    if (G_IS_THEMED_ICON(icon)) {
        const gchar* const* names = g_themed_icon_get_names(G_THEMED_ICON(icon));
        return names && names[0] ? QString::fromUtf8(names[0]) : QString();
    }
    if (G_IS_FILE_ICON(icon)) {
        gchar* path = g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon)));
        const QString text = path ? DecodeFileName(path) : QString();
        g_free(path);
        return text;
    }
    return {};
}

bool Launch(GAppInfo* app, const QString& path, QString* error)
{
    // The GFile is made from the name's bytes, so a name that is not UTF-8 reaches the
    // program exactly as it is on disk.
    TGPtr<GFile> file(g_file_new_for_path(EncodeFileName(path).constData()));
    GList files{file.get(), nullptr, nullptr};
    GError* failure = nullptr;
    if (g_app_info_launch(app, &files, nullptr, &failure))
        return true;
    SetError(error, TakeError(failure));
    return false;
}

} // namespace

QString FileContentType(const QString& path)
{
    static const QMimeDatabase db;
    QFile file;
    // The name decides first; the bytes help where the name says nothing.
    QString type = OpenFileForRead(file, path)
                       ? db.mimeTypeForFileNameAndData(DisplayFileName(path), &file).name()
                       : db.mimeTypeForFile(DisplayFileName(path), QMimeDatabase::MatchExtension)
                             .name();
    if (!type.isEmpty())
        return type;
    // Without a MIME database of its own Qt knows no type at all; the desktop's guess by the
    // name is better than none.
    gchar* guess = g_content_type_guess(EncodeFileName(path).constData(), nullptr, 0, nullptr);
    gchar* mime = guess ? g_content_type_get_mime_type(guess) : nullptr;
    type = mime ? QString::fromUtf8(mime) : QString();
    g_free(mime);
    g_free(guess);
    return type.isEmpty() ? QStringLiteral("application/octet-stream") : type;
}

TLaunchResult OpenWithDefaultApplication(const QString& path, QString* error)
{
    const QByteArray type = FileContentType(path).toUtf8();
    TGPtr<GAppInfo> app(g_app_info_get_default_for_type(type.constData(), FALSE));
    if (!app)
        return TLaunchResult::NoApplication;
    return Launch(app.get(), path, error) ? TLaunchResult::Started : TLaunchResult::Failed;
}

std::vector<TAppEntry> ApplicationsForType(const QString& contentType)
{
    const QByteArray type = contentType.toUtf8();
    std::vector<TAppEntry> result;
    QSet<QString> seen;
    const auto add = [&](GAppInfo* app, bool forType) {
        const gchar* id = g_app_info_get_id(app);
        if (!id || seen.contains(QString::fromUtf8(id)))
            return;
        seen.insert(QString::fromUtf8(id));
        result.push_back({QString::fromUtf8(id), QString::fromUtf8(g_app_info_get_name(app)),
                          IconNameOf(app), forType});
    };
    {
        const TAppList recommended(g_app_info_get_recommended_for_type(type.constData()));
        for (GList* l = recommended.List; l; l = l->next)
            add(G_APP_INFO(l->data), true);
        const TAppList all(g_app_info_get_all_for_type(type.constData()));
        for (GList* l = all.List; l; l = l->next)
            add(G_APP_INFO(l->data), true);
    }
    const TAppList all(g_app_info_get_all());
    // The registry knows an entry's types from the cache that desktops build of them; where
    // that cache is missing, the entries' own MimeType lines say the same.
    for (GList* l = all.List; l; l = l->next) {
        if (!G_IS_DESKTOP_APP_INFO(l->data))
            continue;
        gchar* types = g_desktop_app_info_get_string(G_DESKTOP_APP_INFO(l->data), "MimeType");
        if (!types)
            continue;
        gchar** list = g_strsplit(types, ";", -1);
        for (gchar** t = list; *t; ++t)
            if (**t && g_content_type_is_a(type.constData(), *t)) {
                add(G_APP_INFO(l->data), true);
                break;
            }
        g_strfreev(list);
        g_free(types);
    }
    const size_t forType = result.size();
    for (GList* l = all.List; l; l = l->next)
        if (g_app_info_should_show(G_APP_INFO(l->data)))
            add(G_APP_INFO(l->data), false);
    std::sort(result.begin() + qsizetype(forType), result.end(),
              [](const TAppEntry& a, const TAppEntry& b) {
                  return NameCollator().Less(a.Name, b.Name);
              });
    return result;
}

bool LaunchApplication(const QString& appId, const QString& path, QString* error)
{
    const QByteArray id = appId.toUtf8();
    const TAppList all(g_app_info_get_all());
    for (GList* l = all.List; l; l = l->next) {
        GAppInfo* app = G_APP_INFO(l->data);
        const gchar* candidate = g_app_info_get_id(app);
        if (candidate && id == candidate)
            return Launch(app, path, error);
    }
    SetError(error, QStringLiteral("Anwendung nicht gefunden: ") + appId);
    return false;
}

bool LaunchCommandLine(const QString& commandLine, const QString& path, QString* error)
{
    const QByteArray command = commandLine.trimmed().toUtf8();
    if (command.isEmpty()) {
        SetError(error, QStringLiteral("Kein Befehl angegeben."));
        return false;
    }
    // The program is looked up first: a launch of a missing one can look like a success,
    // as the library starts it through a helper of its own.
    gchar** argv = nullptr;
    GError* failure = nullptr;
    if (!g_shell_parse_argv(command.constData(), nullptr, &argv, &failure)) {
        SetError(error, TakeError(failure));
        return false;
    }
    gchar* program = g_find_program_in_path(argv[0]);
    const QString name = QString::fromUtf8(argv[0]);
    g_strfreev(argv);
    if (!program) {
        SetError(error, QStringLiteral("Programm nicht gefunden: ") + name);
        return false;
    }
    g_free(program);
    // Without a field code of its own the library adds "%f": the file is the last argument.
    const QByteArray exec = command;
    TGPtr<GAppInfo> app(g_app_info_create_from_commandline(exec.constData(), nullptr,
                                                           G_APP_INFO_CREATE_NONE, &failure));
    if (!app) {
        SetError(error, TakeError(failure));
        return false;
    }
    return Launch(app.get(), path, error);
}
