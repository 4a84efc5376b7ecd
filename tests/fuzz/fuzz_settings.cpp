// Settings files: whatever a file holds must survive our own writes. The input is loaded
// and every section, key and value read; then one key is written back and one added, and a
// fresh object on the same file must read everything as before plus the change. Everything
// read is also copied into an empty file and read back. Last, what follows the input's
// first line break is written as a value and must read back unchanged.
#include "FuzzSupport.h"
#include "platform/Errors.h"
#include "platform/IniFile.h"

#include <QStringDecoder>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>

namespace {

// Section and key names compare as the file format compares them: ASCII letters without
// regard to case.
QString Fold(const QString& name)
{
    QString folded = name;
    for (QChar& c : folded)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    return folded;
}

// What ReadString gives for a name listed but not found by that name (one that is no valid
// UTF-8 in the file): a lone surrogate, which no value read from UTF-8 can hold.
const QString Missing = QString(QChar(0xD800));

struct TEntry
{
    QString Section, Key, Value;
};

struct TContents
{
    std::map<QString, QString> Items;  // "S", "K" and "V" lines, by folded names
    std::vector<TEntry> Entries;       // as listed, for writing back and copying
};

TContents ReadAll(const TIniFile& ini)
{
    TContents contents;
    for (const QString& section : ini.ReadSections()) {
        contents.Items[QStringLiteral("S\n") + Fold(section)] = QString();
        for (const QString& key : ini.ReadSection(section)) {
            const QString name = Fold(section) + QLatin1Char('\n') + Fold(key);
            const QString value = ini.ReadString(section, key, Missing);
            contents.Items[QStringLiteral("K\n") + name] = QString();
            contents.Items[QStringLiteral("V\n") + name] = value;
            contents.Entries.push_back(TEntry{section, key, value});
        }
    }
    return contents;
}

void Expect(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "settings: %s\n", what);
        std::abort();
    }
}

void ExpectSame(const std::map<QString, QString>& expected,
                const std::map<QString, QString>& found, const char* what)
{
    if (expected == found)
        return;
    for (const auto& [name, value] : expected) {
        const auto it = found.find(name);
        if (it == found.end())
            std::fprintf(stderr, "settings: lost %s\n", qPrintable(QString(name).replace('\n', '|')));
        else if (it->second != value)
            std::fprintf(stderr, "settings: %s reads \"%s\", was \"%s\"\n",
                         qPrintable(QString(name).replace('\n', '|')), qPrintable(it->second),
                         qPrintable(value));
    }
    for (const auto& [name, value] : found)
        if (!expected.count(name))
            std::fprintf(stderr, "settings: new %s\n", qPrintable(QString(name).replace('\n', '|')));
    Expect(false, what);
}

// A name the file held that the class then refuses to write is worth knowing, not a fault
// of the reader: said once per process.
void NoteRefused(const TEntry& entry, const EIniFileError& error)
{
    static bool said = false;
    if (said)
        return;
    said = true;
    std::fprintf(stderr, "settings note: a name read from the file is refused on write "
                         "(section \"%s\", key \"%s\"): %s\n",
                 qPrintable(entry.Section), qPrintable(entry.Key), error.what());
}

std::map<QString, QString> ValuesOnly(const std::map<QString, QString>& items)
{
    std::map<QString, QString> values;
    for (const auto& [name, value] : items)
        if (name.startsWith(QLatin1String("V\n")))
            values.emplace(name, value);
    return values;
}

const QString AddedSection = QStringLiteral("FuzzAdded");
const QString AddedKey = QStringLiteral("Added");
const QString AddedValue = QStringLiteral("ein Wert");

void RoundTripFile(const char* data, size_t size)
{
    const QString path = FuzzSupport::WriteScratchFile(QStringLiteral("input.ini"), data, size);
    TIniFile ini(path);
    const TContents before = ReadAll(ini);

    std::map<QString, QString> expected = before.Items;
    bool wrote = false;
    // Written back unchanged: the first value that can be read by its names.
    for (const TEntry& entry : before.Entries) {
        if (entry.Value == Missing)
            continue;
        try {
            ini.WriteString(entry.Section, entry.Key, entry.Value);
            wrote = true;
        } catch (const EIniFileError& error) {
            NoteRefused(entry, error);
        }
        break;
    }
    try {
        ini.WriteString(AddedSection, AddedKey, AddedValue);
        wrote = true;
        const QString name = Fold(AddedSection) + QLatin1Char('\n') + Fold(AddedKey);
        expected[QStringLiteral("S\n") + Fold(AddedSection)] = QString();
        expected[QStringLiteral("K\n") + name] = QString();
        expected[QStringLiteral("V\n") + name] = AddedValue;
    } catch (const EIniFileError&) {
        // A file the class cannot read is not replaced: nothing was written.
    }
    if (!wrote)
        return;
    ExpectSame(expected, ReadAll(ini).Items, "the writing object reads otherwise");
    {
        TIniFile fresh(path);
        ExpectSame(expected, ReadAll(fresh).Items, "a fresh object reads otherwise");
    }

    // Everything read, copied into an empty file through the writes a program makes.
    const QString copyPath = FuzzSupport::ScratchDir() + QStringLiteral("/copy.ini");
    QFile::remove(copyPath);
    std::map<QString, QString> copied;
    {
        TIniFile copy(copyPath);
        copy.BeginUpdate();
        for (const TEntry& entry : before.Entries) {
            if (entry.Value == Missing)
                continue;
            try {
                copy.WriteString(entry.Section, entry.Key, entry.Value);
                copied[QStringLiteral("V\n") + Fold(entry.Section) + QLatin1Char('\n')
                       + Fold(entry.Key)] = entry.Value;
            } catch (const EIniFileError& error) {
                NoteRefused(entry, error);
            }
        }
        copy.EndUpdate();
    }
    TIniFile copyRead(copyPath);
    ExpectSame(copied, ValuesOnly(ReadAll(copyRead).Items), "a copy reads otherwise");
}

void RoundTripValue(const char* data, size_t size)
{
    const char* const end = data + size;
    const char* p = static_cast<const char*>(std::memchr(data, '\n', size));
    if (!p)
        return;
    // Decoded keeping a leading U+FEFF, which is part of the value here, not a mark.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    const QString value = decoder.decode(QByteArrayView(p + 1, end - p - 1));
    // A value with a line break is refused; one with U+0000 cannot be text in the file.
    if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r'))
        || value.contains(QChar(0)))
        return;
    const QString path = FuzzSupport::ScratchDir() + QStringLiteral("/value.ini");
    QFile::remove(path);
    {
        TIniFile ini(path);
        ini.WriteString(QStringLiteral("FuzzValue"), QStringLiteral("Value"), value);
        Expect(ini.ReadString(QStringLiteral("FuzzValue"), QStringLiteral("Value"), Missing)
                   == value,
               "a value written reads otherwise from the same object");
    }
    TIniFile fresh(path);
    Expect(fresh.ReadString(QStringLiteral("FuzzValue"), QStringLiteral("Value"), Missing) == value,
           "a value written reads otherwise from a fresh object");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The class's own refusals are no faults; anything else it throws is.
    RoundTripFile(reinterpret_cast<const char*>(data), size);
    RoundTripValue(reinterpret_cast<const char*>(data), size);
    return 0;
}
