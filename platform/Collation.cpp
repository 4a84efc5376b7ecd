#include "platform/Collation.h"

#include <QByteArray>

#include <unicode/ucol.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

namespace {

struct TCollatorClose
{
    void operator()(UCollator* collator) const { ucol_close(collator); }
};
using TCollatorPtr = std::unique_ptr<UCollator, TCollatorClose>;

// ICU's collation rather than the one Qt was built with: Qt without ICU collates by the C
// library's locale only, which under C knows no German.
TCollatorPtr OpenCollator(const QByteArray& locale)
{
    UErrorCode status = U_ZERO_ERROR;
    TCollatorPtr collator(ucol_open(locale.constData(), &status));
    if (U_FAILURE(status))
        return nullptr;
    // Letters first, accents next, case last: case-insensitive with case as the tie-break.
    ucol_setStrength(collator.get(), UCOL_TERTIARY);
    // Ä typed as one character or as A and a combining mark collate alike.
    ucol_setAttribute(collator.get(), UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
    return U_SUCCESS(status) ? std::move(collator) : nullptr;
}

const UChar* Chars(QStringView text)
{
    return text.isNull() ? u"" : reinterpret_cast<const UChar*>(text.utf16());
}

// A name's sort key: its first eight bytes as a number, so most comparisons are one, and the
// whole zero-ended key behind it.
struct TKeyed
{
    uint64_t Prefix;
    const char* Key;
    size_t Index;
};

// The keys of names [first, last), written one after the other into `bytes`.
void MakeKeys(UCollator* collator, const std::vector<QStringView>& names, size_t first,
                size_t last, std::vector<char>& bytes, std::vector<TKeyed>& keyed)
{
    std::vector<size_t> offsets;
    offsets.reserve(last - first);
    bytes.reserve((last - first) * 48);
    for (size_t i = first; i < last; ++i) {
        const QStringView name = names[i];
        const size_t at = bytes.size();
        size_t room = size_t(name.size()) * 4 + 16;
        bytes.resize(at + room);
        int length = ucol_getSortKey(collator, Chars(name), int32_t(name.size()),
                                     reinterpret_cast<uint8_t*>(bytes.data() + at), int32_t(room));
        if (size_t(length) > room) {
            room = size_t(length);
            bytes.resize(at + room);
            length = ucol_getSortKey(collator, Chars(name), int32_t(name.size()),
                                     reinterpret_cast<uint8_t*>(bytes.data() + at), int32_t(room));
        }
        // A key is never empty: it holds at least its zero end.
        bytes.resize(at + std::max(size_t(length), size_t(1)));
        bytes.back() = 0;
        offsets.push_back(at);
    }
    keyed.clear();
    keyed.reserve(last - first);
    for (size_t i = first; i < last; ++i) {
        const char* key = bytes.data() + offsets[i - first];
        uint64_t prefix = 0;
        for (int k = 0, end = 0; k < 8; ++k) {
            end = end || key[k] == 0;
            prefix = (prefix << 8) | (end ? 0u : uint8_t(key[k]));
        }
        keyed.push_back(TKeyed{prefix, key, i});
    }
}

} // namespace

struct TNameCollator::TState
{
    QByteArray LocaleName;
    TCollatorPtr Collator;
};

QLocale SpokenLocale(const QLocale& locale)
{
    if (locale.language() == QLocale::C)
        return QLocale(QLocale::German, QLocale::Germany);
    return locale;
}

QLocale NameCollationLocale()
{
    return SpokenLocale();
}

TNameCollator::TNameCollator(const QLocale& locale)
    : FLocale(locale), FState(std::make_unique<TState>())
{
    FState->LocaleName = locale.bcp47Name().replace(u'-', u'_').toLatin1();
    FState->Collator = OpenCollator(FState->LocaleName);
    if (!FState->Collator) {
        // A locale ICU does not know orders by its root collation, which keeps umlauts
        // beside their base letter too.
        FState->LocaleName = "root";
        FState->Collator = OpenCollator(FState->LocaleName);
    }
}

TNameCollator::~TNameCollator() = default;

int TNameCollator::Compare(QStringView a, QStringView b) const
{
    if (FState->Collator) {
        const UCollationResult result = ucol_strcoll(FState->Collator.get(), Chars(a),
                                                     int32_t(a.size()), Chars(b), int32_t(b.size()));
        if (result != UCOL_EQUAL)
            return result == UCOL_LESS ? -1 : 1;
    } else if (const int folded = a.compare(b, Qt::CaseInsensitive); folded != 0) {
        return folded;
    }
    return a.compare(b, Qt::CaseSensitive);
}

std::vector<size_t> TNameCollator::Order(const std::vector<QStringView>& names) const
{
    const size_t count = names.size();
    std::vector<size_t> order;
    order.reserve(count);
    if (!FState->Collator) {
        for (size_t i = 0; i < count; ++i)
            order.push_back(i);
        std::sort(order.begin(), order.end(),
                  [&](size_t a, size_t b) { return Less(names[a], names[b]); });
        return order;
    }
    const auto less = [&names](const TKeyed& a, const TKeyed& b) {
        if (a.Prefix != b.Prefix)
            return a.Prefix < b.Prefix;
        if (const int byKey = std::strcmp(a.Key, b.Key); byKey != 0)
            return byKey < 0;
        return names[a.Index].compare(names[b.Index], Qt::CaseSensitive) < 0;
    };
    // A large list: the first half is keyed and sorted on another core meanwhile. A
    // collator is not shared between threads; the helper opens its own.
    const size_t half = count >= 20000 && std::thread::hardware_concurrency() > 1 ? count / 2 : 0;
    std::vector<char> firstBytes, secondBytes;
    std::vector<TKeyed> firstKeyed, secondKeyed;
    bool helped = false;
    if (half > 0) {
        std::thread helper;
        try {
            helper = std::thread([&] {
                try {
                    if (TCollatorPtr own = OpenCollator(FState->LocaleName)) {
                        MakeKeys(own.get(), names, 0, half, firstBytes, firstKeyed);
                        std::sort(firstKeyed.begin(), firstKeyed.end(), less);
                        helped = true;
                    }
                } catch (const std::exception&) {
                    // Short of memory: this thread does the first half as well.
                }
            });
        } catch (const std::system_error&) {
            // No thread to be had: this one does both halves.
        }
        MakeKeys(FState->Collator.get(), names, half, count, secondBytes, secondKeyed);
        std::sort(secondKeyed.begin(), secondKeyed.end(), less);
        if (helper.joinable())
            helper.join();
    }
    if (!helped) {
        firstBytes.clear();
        MakeKeys(FState->Collator.get(), names, 0, half > 0 ? half : count, firstBytes,
                 firstKeyed);
        std::sort(firstKeyed.begin(), firstKeyed.end(), less);
    }
    auto a = firstKeyed.cbegin();
    auto b = secondKeyed.cbegin();
    while (a != firstKeyed.cend() && b != secondKeyed.cend())
        order.push_back(less(*b, *a) ? (b++)->Index : (a++)->Index);
    for (; a != firstKeyed.cend(); ++a)
        order.push_back(a->Index);
    for (; b != secondKeyed.cend(); ++b)
        order.push_back(b->Index);
    return order;
}

const TNameCollator& NameCollator()
{
    // Each thread keeps its own, made anew when the program changes the default locale.
    thread_local std::unique_ptr<TNameCollator> collator;
    const QLocale locale = NameCollationLocale();
    if (!collator || collator->Locale() != locale)
        collator = std::make_unique<TNameCollator>(locale);
    return *collator;
}

std::vector<size_t> NameOrder(const std::vector<QStringView>& names)
{
    return NameCollator().Order(names);
}
