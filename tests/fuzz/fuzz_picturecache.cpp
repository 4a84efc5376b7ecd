// The picture cache's files: the input is an index file and a data file (a 4-byte
// little-endian length of the index, the index, then the data file). The index is loaded and
// every record read; a thumbnail is stored and the index saved; a fresh cache object on the
// same files must then read every record as before, and the new one.
#include "FuzzSupport.h"
#include "frames/nv_FrameImageDB.h"
#include "platform/Errors.h"
#include "platform/Jpeg.h"

#include <QImage>
#include <QtEndian>

#include <cstdint>
#include <cstdio>
#include <map>

namespace {

QByteArray TinyJpeg;
const QString StoredKey = QStringLiteral("/fuzz/neu.jpg");
const QString StoredDescription = QStringLiteral("01.02.2003 04:05:06");

void Expect(bool ok, const char* what, const QString& key = QString())
{
    if (!ok) {
        std::fprintf(stderr, "picture cache: %s %s\n", what, qPrintable(key));
        std::abort();
    }
}

struct TRecord
{
    QString Description;
    QByteArray Bytes;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(qRgb(200, 40, 90));
    TinyJpeg = Jpeg::Encode(image);
    if (TinyJpeg.isEmpty())
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    size_t indexSize = 0;
    if (size >= 4) {
        indexSize = std::min<size_t>(qFromLittleEndian<quint32>(bytes), size - 4);
        bytes += 4;
        size -= 4;
    }
    // Every file of the cache goes: the users file and a compaction's parts too.
    QDir scratch(FuzzSupport::ScratchDir());
    for (const QString& name : scratch.entryList(QDir::Files | QDir::Hidden))
        scratch.remove(name);
    FuzzSupport::WriteScratchFile(QStringLiteral("PictureCache.index"), bytes, indexSize);
    FuzzSupport::WriteScratchFile(QStringLiteral("PictureCache.data"), bytes + indexSize,
                                  size - indexSize);
    const QString base = scratch.filePath(QStringLiteral("PictureCache"));

    std::map<QString, TRecord> expected;
    {
        TPicDBObj db(base, 96, false);
        try {
            db.LoadIndex();
        } catch (const EConvertError&) {
            // Damaged lines and blocks are dropped and reported; the rest is read.
        }
        std::vector<QString> keys;
        for (const TPicEntry& entry : db.Entries)
            if (entry.Info)
                keys.push_back(entry.Key);
        for (const QString& key : keys) {
            TPicInfo* info = nullptr;
            if (!db.FindPicture(key, &info) || !info)
                continue;  // dropped on the way as damaged
            TRecord record{info->Description, {}};
            try {
                record.Bytes = db.ReadPictureBytes(key, false);
            } catch (const EReadError&) {
                Expect(!db.FindPicture(key, nullptr), "a damaged record stays", key);
                continue;
            }
            expected[key] = record;
        }
        db.StoreBytes(StoredKey, StoredDescription, TinyJpeg);
        expected[StoredKey] = TRecord{StoredDescription, TinyJpeg};
        bool saved = false;
        try {
            saved = db.SaveIndex();
        } catch (const EConvertError&) {
            saved = true;  // saved clean, then reported
        }
        Expect(saved, "the index is not saved");
    }

    TPicDBObj fresh(base, 96, false);
    try {
        fresh.LoadIndex();
    } catch (const EConvertError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        Expect(false, "an index saved clean reads as damaged");
    }
    for (const auto& [key, record] : expected) {
        TPicInfo* info = nullptr;
        Expect(fresh.FindPicture(key, &info) && info, "a record is lost:", key);
        Expect(info->Description == record.Description, "a record's stamp changed:", key);
        QByteArray now;
        try {
            now = fresh.ReadPictureBytes(key, false);
        } catch (const EReadError&) {
            Expect(false, "a record read before is damaged now:", key);
        }
        Expect(now == record.Bytes, "a record reads other bytes:", key);
    }
    return 0;
}
