#pragma once
// The order in which names are shown: without regard to case, umlauts and accents beside
// their base letter (apfel, Äpfel, Ärger, birke, Birne), by the user's locale. A locale with
// no collation of its own (C, POSIX, C.UTF-8) orders as German, the language the program
// speaks, so the order never depends on how the session was started. Every list of names the
// user sees (files, folders, recent folders, filter patterns, suggestions) is ordered here.
//
// Names that differ only in case or accents are never left in an undefined order: lower case
// before upper case, then the plain letter before the accented one (apfel, Apfel, äpfel,
// Äpfel), as the locale's case-sensitive collation has it; names that still collate alike
// (one word in two Unicode normal forms, which Linux keeps as two names) by their UTF-16
// code units. So the order is total, and a list reads the same whatever order the folder
// was listed in.

#include <QCollator>
#include <QLocale>
#include <QString>
#include <QStringView>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

// The locale whose collation orders names: the default locale (the system's unless the
// program chose another), or German where that one is C.
QLocale NameCollationLocale();

// One name's place in the order, made once to compare many times.
class TNameKey
{
public:
    // Negative, zero or positive as the names stand in the order; zero only for equal names.
    int Compare(const TNameKey& other) const;
    bool operator<(const TNameKey& other) const { return Compare(other) < 0; }

private:
    friend class TNameCollator;
    TNameKey(QCollatorSortKey key, const QString& name) : FKey(std::move(key)), FName(name) {}
    QCollatorSortKey FKey;
    QString FName;  // shared with the caller's text, for the last tie-break
};

class TNameCollator
{
public:
    explicit TNameCollator(const QLocale& locale = NameCollationLocale());
    // Negative, zero or positive as `a` stands before, with or after `b`; zero only for
    // equal names.
    int Compare(QStringView a, QStringView b) const;
    bool Less(QStringView a, QStringView b) const { return Compare(a, b) < 0; }
    TNameKey Key(const QString& name) const;
    QLocale Locale() const { return FCollator.locale(); }

private:
    QCollator FCollator;
};

// The collator for the current default locale: made once per thread and locale, so callers
// ask for it wherever they compare instead of keeping one of their own.
const TNameCollator& NameCollator();

// The positions of `count` names in the order, first to last: name(i) gives the i-th name.
// One key per name, made once, so sorting a hundred thousand names costs as many keys as
// names, not a collation per comparison.
template <class NameAt>
std::vector<size_t> NameOrder(size_t count, NameAt name)
{
    const TNameCollator& collator = NameCollator();
    std::vector<TNameKey> keys;
    keys.reserve(count);
    for (size_t i = 0; i < count; ++i)
        keys.push_back(collator.Key(name(i)));
    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&keys](size_t a, size_t b) { return keys[a].Compare(keys[b]) < 0; });
    return order;
}
