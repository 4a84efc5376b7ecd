#include "platform/IniFile.h"

#include "platform/Errors.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

#include <sys/stat.h>

#include <string>
#include <vector>

// We only use the char interface on UTF-8 text, which needs no converter. Without this the
// header picks its generic converter, whose "ConvertUTF.h" Debian does not ship.
#define SI_NO_CONVERSION
#include <SimpleIni.h>

namespace {

// What identifies one version of the file on disk. Every save replaces the file by a rename,
// so the inode alone already tells a rewrite apart; size and time catch in-place edits.
struct TFileStamp
{
    bool Exists = false;
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    timespec Modified {};

    bool operator==(const TFileStamp& o) const
    {
        if (Exists != o.Exists)
            return false;
        return !Exists
            || (Device == o.Device && Inode == o.Inode && Size == o.Size
                && Modified.tv_sec == o.Modified.tv_sec
                && Modified.tv_nsec == o.Modified.tv_nsec);
    }
};

TFileStamp StampOf(const QString& fileName)
{
    TFileStamp stamp;
    struct stat st {};
    if (::stat(QFile::encodeName(fileName).constData(), &st) == 0) {
        stamp.Exists = true;
        stamp.Device = st.st_dev;
        stamp.Inode = st.st_ino;
        stamp.Size = st.st_size;
        stamp.Modified = st.st_mtim;
    }
    return stamp;
}

std::string ToStore(const QString& text)
{
    return text.toUtf8().toStdString();
}

// The format trims blanks around a value, and readers of this format take one pair of
// enclosing double quotes off a value. Quoting such values keeps them exactly as written.
std::string EncodeValue(const QString& value)
{
    std::string v = ToStore(value);
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    const bool quoted = v.size() >= 2 && v.front() == '"' && v.back() == '"';
    if (!v.empty() && (blank(v.front()) || blank(v.back()) || quoted))
        v = '"' + v + '"';
    return v;
}

// Text as stored, to the letter: a U+FEFF at its start is part of it, not a byte-order mark
// (QString::fromUtf8 would drop it).
QString FromStore(QByteArrayView stored)
{
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless
                               | QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(stored);
}

QString DecodeValue(const char* stored)
{
    QByteArrayView v(stored);
    if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"'))
        v = v.sliced(1, v.size() - 2);
    return FromStore(v);
}

// The loader takes these first bytes for a byte-order mark and reads the rest accordingly
// (or, for UTF-8's, drops them). Saved text that begins with them on its own, a key of the
// nameless section whose name begins so, would read back otherwise than it was written.
bool BeginsLikeAMark(const std::string& text)
{
    const QByteArrayView start(text.data(), qsizetype(std::min<size_t>(text.size(), 3)));
    return start.startsWith("\xEF\xBB\xBF") || start.startsWith("\xFF\xFE")
           || start.startsWith("\xFE\xFF");
}

// Qt's UTF-16 decoder passes unpaired surrogates through.
bool HasLoneSurrogate(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return true;
    }
    return false;
}

// The file's text as the UTF-8 the parser takes. Editors save this format with a byte-order
// mark, or as UTF-16; and a zero byte would end the parser's text early, so that a save
// afterwards would drop every line behind it. False when the text cannot be told for sure:
// such a file is left alone.
bool SettingsTextToUtf8(const QByteArray& raw, QByteArray& text)
{
    QStringConverter::Encoding encoding = QStringConverter::Utf8;
    qsizetype start = 0;
    if (raw.startsWith("\xEF\xBB\xBF")) {
        start = 3;
    } else if (raw.startsWith(QByteArrayView("\xFF\xFE\0\0", 4))
               || raw.startsWith(QByteArrayView("\0\0\xFE\xFF", 4))) {
        return false; // UTF-32: nobody writes settings so; do not guess
    } else if (raw.startsWith("\xFF\xFE")) {
        encoding = QStringConverter::Utf16LE;
        start = 2;
    } else if (raw.startsWith("\xFE\xFF")) {
        encoding = QStringConverter::Utf16BE;
        start = 2;
    } else if (raw.contains('\0') && raw.size() % 2 == 0) {
        // UTF-16 without a mark: settings are mostly ASCII, so most of the units have a zero
        // high byte. A few stray zero bytes in UTF-8 text come nowhere near that.
        qsizetype zeroLow = 0, zeroHigh = 0;
        for (qsizetype i = 0; i + 1 < raw.size(); i += 2) {
            zeroLow += raw.at(i) == 0;
            zeroHigh += raw.at(i + 1) == 0;
        }
        const qsizetype units = raw.size() / 2;
        if (zeroHigh * 2 >= units && zeroHigh > zeroLow)
            encoding = QStringConverter::Utf16LE;
        else if (zeroLow * 2 >= units && zeroLow > zeroHigh)
            encoding = QStringConverter::Utf16BE;
    }

    const QByteArrayView body = QByteArrayView(raw).sliced(start);
    if (encoding != QStringConverter::Utf8) {
        if (body.size() % 2 != 0)
            return false;
        QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
        QString decoded = decoder.decode(body);
        if (decoder.hasError() || HasLoneSurrogate(decoded))
            return false; // not UTF-16 after all, or damaged
        decoded.remove(QChar(0));
        text = decoded.toUtf8();
        return true;
    }

    text = body.toByteArray();
    if (!text.contains('\0'))
        return true;
    // Without its zero bytes the text must be sound UTF-8, or it is something we do not
    // know (UTF-16 of a script without ASCII, say) and a save would garble it.
    text.replace(QByteArrayView("\0", 1), QByteArrayView());
    QStringDecoder check(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString decoded = check.decode(text); // the decoding is what finds an error
    return !check.hasError();
}

// A section line without its closing bracket: the parser would run the name on into the
// lines below it, and a save would write that name back with its line breaks, which reads
// as another section. Such a line names the section up to its end, as editors of this
// format take it.
void CloseSectionLines(QByteArray& text)
{
    qsizetype at = 0;
    while (at < text.size()) {
        qsizetype end = at;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r')
            ++end;
        qsizetype first = at;
        while (first < end && (text[first] == ' ' || text[first] == '\t'))
            ++first;
        if (first < end && text[first] == '['
            && QByteArrayView(text).sliced(first, end - first).indexOf(']') < 0) {
            text.insert(end, ']');
            ++end;
        }
        at = end + 1;
    }
}

bool HasLineBreak(const QString& text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

} // namespace

struct TIniFile::TData
{
    QString FileName;
    CSimpleIniA Ini {/*isUtf8*/ true, /*multiKey*/ false, /*multiLine*/ false};
    TFileStamp Stamp;
    // The file exists but could not be read: we must not replace it with what little we
    // know of it.
    bool Unreadable = false;
    // An update in progress, and the writes it holds back, in order, to be applied again
    // should another object save the file meanwhile.
    struct TChange
    {
        std::string Section, Key, Value;  // no key: the section goes; no value: the key goes
        bool HasKey = false, HasValue = false;
    };
    int UpdateLevel = 0;
    std::vector<TChange> Held;

    void Load()
    {
        Ini.Reset();
        Unreadable = false;
        Stamp = StampOf(FileName);
        if (!Stamp.Exists)
            return; // a settings file that does not exist yet is an empty one
        QFile file(FileName);
        if (!file.open(QIODevice::ReadOnly)) {
            Unreadable = true;
            return;
        }
        const QByteArray raw = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            Unreadable = true;
            return;
        }
        QByteArray data;
        const bool known = SettingsTextToUtf8(raw, data);
        if (known)
            CloseSectionLines(data);
        if (!known || Ini.LoadData(data.constData(), size_t(data.size())) < 0) {
            Ini.Reset();
            Unreadable = true;
        }
    }

    // Another settings object (or program) may have saved since we read the file; picking
    // that up before every access keeps nested users of one file from undoing each other's
    // writes.
    void Refresh()
    {
        // Writes held back by an update are this object's truth until they are saved.
        if (!Held.empty())
            return;
        if (!(StampOf(FileName) == Stamp))
            Load();
    }

    // Applies a change to what is in memory; false when the store refuses it.
    bool Apply(const TChange& change)
    {
        if (change.HasValue)
            return Ini.SetValue(change.Section.c_str(), change.Key.c_str(), change.Value.c_str())
                   >= 0;
        Ini.Delete(change.Section.c_str(), change.HasKey ? change.Key.c_str() : nullptr);
        return true;
    }

    // A change made in memory is saved now, or held back until the update ends.
    void Commit(TChange change)
    {
        if (UpdateLevel > 0) {
            Held.push_back(std::move(change));
            return;
        }
        Save();
    }

    void SaveHeld()
    {
        std::vector<TChange> held = std::move(Held);
        Held.clear();
        if (held.empty())
            return;
        if (!(StampOf(FileName) == Stamp)) {
            // Saved by someone else since we read it: our writes go on top of theirs.
            Load();
            if (Unreadable)
                Fail(QStringLiteral("die vorhandene Datei kann nicht gelesen werden"));
            for (const TChange& change : held)
                if (!Apply(change)) {
                    Load();
                    Fail(QStringLiteral("interner Fehler beim Eintragen"));
                }
        }
        Save();
    }

    [[noreturn]] void Fail(const QString& reason) const
    {
        throw EIniFileError(
            QStringLiteral("Die Einstellungen konnten nicht gespeichert werden: Die Datei „%1“ "
                           "lässt sich nicht schreiben (%2).")
                .arg(FileName, reason));
    }

    void CheckNames(const QString& section, const QString& key) const
    {
        if (HasLineBreak(section) || section.contains(QLatin1Char(']')))
            Fail(QStringLiteral("ungültiger Abschnittsname „%1“").arg(section));
        if (key.isEmpty() || HasLineBreak(key) || key.contains(QLatin1Char('='))
            || key.startsWith(QLatin1Char('[')) || key.startsWith(QLatin1Char(';'))
            || key.startsWith(QLatin1Char('#')))
            Fail(QStringLiteral("ungültiger Schlüsselname „%1“").arg(key));
    }

    void BeginWrite()
    {
        Refresh();
        if (Unreadable)
            Fail(QStringLiteral("die vorhandene Datei kann nicht gelesen werden"));
    }

    void Save()
    {
        std::string text;
        if (Ini.Save(text, /*addSignature*/ false) < 0) {
            Load(); // forget the change that could not be saved
            Fail(QStringLiteral("interner Fehler beim Aufbereiten"));
        }
        // A blank line first is read past like any other, and no mark can begin the file.
        if (BeginsLikeAMark(text))
            text.insert(0, 1, '\n');
        QSaveFile file(FileName);
        const bool ok = file.open(QIODevice::WriteOnly)
            && file.write(text.data(), qint64(text.size())) == qint64(text.size())
            && file.commit();
        if (!ok) {
            const QString reason = file.errorString();
            file.cancelWriting();
            Load(); // what is on disk is the truth again
            Fail(reason);
        }
        Stamp = StampOf(FileName);
    }
};

TIniFile::TIniFile(const QString& fileName) : d(std::make_unique<TData>())
{
    d->FileName = fileName;
    d->Ini.SetSpaces(false); // "key=value", as every reader of this format expects
    d->Load();
}

TIniFile::~TIniFile()
{
    try {
        d->SaveHeld();
    } catch (const EIniFileError&) {
        // Nobody is left to tell; the file keeps what it had.
    }
}

QString TIniFile::FileName() const
{
    return d->FileName;
}

QString TIniFile::ReadString(const QString& section, const QString& key,
                             const QString& def) const
{
    d->Refresh();
    const char* value = d->Ini.GetValue(ToStore(section).c_str(), ToStore(key).c_str(), nullptr);
    return value ? DecodeValue(value) : def;
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int def) const
{
    const QString text = ReadString(section, key, QString()).trimmed();
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : def;
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool def) const
{
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool TIniFile::SectionExists(const QString& section) const
{
    // A section counts once it holds a key, as an empty "[name]" line stores nothing.
    d->Refresh();
    return d->Ini.GetSectionSize(ToStore(section).c_str()) > 0;
}

bool TIniFile::ValueExists(const QString& section, const QString& key) const
{
    d->Refresh();
    return d->Ini.GetValue(ToStore(section).c_str(), ToStore(key).c_str(), nullptr) != nullptr;
}

namespace {

QStringList NamesInFileOrder(CSimpleIniA::TNamesDepend names)
{
    names.sort(CSimpleIniA::Entry::LoadOrder());
    QStringList out;
    for (const CSimpleIniA::Entry& name : names)
        out.append(FromStore(name.pItem));
    return out;
}

} // namespace

QStringList TIniFile::ReadSections() const
{
    d->Refresh();
    CSimpleIniA::TNamesDepend sections;
    d->Ini.GetAllSections(sections);
    sections.remove_if([this](const CSimpleIniA::Entry& section) {
        return d->Ini.GetSectionSize(section.pItem) <= 0;
    });
    return NamesInFileOrder(std::move(sections));
}

QStringList TIniFile::ReadSection(const QString& section) const
{
    d->Refresh();
    CSimpleIniA::TNamesDepend keys;
    d->Ini.GetAllKeys(ToStore(section).c_str(), keys);
    return NamesInFileOrder(std::move(keys));
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    d->CheckNames(section, key);
    if (HasLineBreak(value))
        d->Fail(QStringLiteral("der Wert für „%1“ enthält einen Zeilenumbruch").arg(key));
    d->BeginWrite();
    TData::TChange change{ToStore(section), ToStore(key), EncodeValue(value), true, true};
    // The same value again changes nothing on disk; saving it would cost a sync.
    const char* stored = d->Ini.GetValue(change.Section.c_str(), change.Key.c_str(), nullptr);
    if (stored && change.Value == stored)
        return;
    if (!d->Apply(change)) {
        d->Load();
        d->Fail(QStringLiteral("interner Fehler beim Eintragen"));
    }
    d->Commit(std::move(change));
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value)
{
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TIniFile::EraseSection(const QString& section)
{
    d->BeginWrite();
    if (d->Ini.Delete(ToStore(section).c_str(), nullptr))
        d->Commit(TData::TChange{ToStore(section), {}, {}, false, false});
}

void TIniFile::DeleteKey(const QString& section, const QString& key)
{
    d->BeginWrite();
    if (d->Ini.Delete(ToStore(section).c_str(), ToStore(key).c_str()))
        d->Commit(TData::TChange{ToStore(section), ToStore(key), {}, true, false});
}

void TIniFile::BeginUpdate()
{
    ++d->UpdateLevel;
}

void TIniFile::EndUpdate()
{
    if (d->UpdateLevel == 0 || --d->UpdateLevel > 0)
        return;
    d->SaveHeld();
}
