#pragma once
// The settings file: INI-style, UTF-8, case-insensitive section and key names. Read when
// opened; every write is saved at once through a temporary file and a rename. A write the
// system refuses raises EIniFileError, and so does one that would damage the file (a line
// break in a value, a key holding '=') or replace an existing file that could not be read.
// Each access first picks up what other settings objects saved meanwhile.
// A file saved with a byte-order mark or as UTF-16 is read in full (zero bytes in it are no
// text and are passed over) and saved back as UTF-8 without a mark; a file whose text
// cannot be told for sure counts as unreadable.

#include <QString>
#include <QStringList>
#include <memory>

class TIniFile
{
public:
    explicit TIniFile(const QString& fileName);
    ~TIniFile();
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    QString FileName() const;
    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // A value that is empty or not a number gives `def`.
    int ReadInteger(const QString& section, const QString& key, int def) const;
    // Read as a number: any value other than 0 is true.
    bool ReadBool(const QString& section, const QString& key, bool def) const;
    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    // The names of the sections that hold keys ("" for keys before the first section), and
    // the key names of one section, in the file's order.
    QStringList ReadSections() const;
    QStringList ReadSection(const QString& section) const;

    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    void WriteBool(const QString& section, const QString& key, bool value); // "1" / "0"
    void EraseSection(const QString& section);
    void DeleteKey(const QString& section, const QString& key);

    // Writes between BeginUpdate and the matching EndUpdate are saved once, by EndUpdate,
    // which raises what a save would have raised. Another object's save meanwhile is kept:
    // EndUpdate applies this object's writes on top of it. An update left open is saved,
    // as far as it can be, when the object goes.
    void BeginUpdate();
    void EndUpdate();

private:
    struct TData;
    std::unique_ptr<TData> d;
};
