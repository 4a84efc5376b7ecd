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

#include <QLocale>
#include <QStringView>

#include <cstddef>
#include <memory>
#include <vector>

// The locale whose words the program shows: `locale`, or German where that one is C, which
// has no language of its own; the program speaks German.
QLocale SpokenLocale(const QLocale& locale = QLocale());

// The locale whose collation orders names: the default locale (the system's unless the
// program chose another), or German where that one is C.
QLocale NameCollationLocale();

class TNameCollator
{
public:
    explicit TNameCollator(const QLocale& locale = NameCollationLocale());
    ~TNameCollator();
    TNameCollator(const TNameCollator&) = delete;
    TNameCollator& operator=(const TNameCollator&) = delete;

    QLocale Locale() const { return FLocale; }
    // Negative, zero or positive as `a` stands before, with or after `b`; zero only for
    // equal names.
    int Compare(QStringView a, QStringView b) const;
    bool Less(QStringView a, QStringView b) const { return Compare(a, b) < 0; }
    // The positions of `names` in the order, first to last. One collation key per name, made
    // once, and a large list keyed and sorted on two cores: a hundred thousand names cost as
    // many keys as names, not a collation per comparison.
    std::vector<size_t> Order(const std::vector<QStringView>& names) const;

    struct TState;

private:
    QLocale FLocale;
    std::unique_ptr<TState> FState;
};

// The collator for the current default locale: made once per thread and locale, so callers
// ask for it wherever they compare instead of keeping one of their own.
const TNameCollator& NameCollator();

// NameCollator().Order(names).
std::vector<size_t> NameOrder(const std::vector<QStringView>& names);
