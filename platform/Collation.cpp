#include "platform/Collation.h"

#include <memory>

QLocale NameCollationLocale()
{
    const QLocale locale;
    if (locale.language() == QLocale::C)
        return QLocale(QLocale::German, QLocale::Germany);
    return locale;
}

int TNameKey::Compare(const TNameKey& other) const
{
    const int byKey = FKey.compare(other.FKey);
    if (byKey != 0)
        return byKey;
    return QStringView(FName).compare(QStringView(other.FName), Qt::CaseSensitive);
}

TNameCollator::TNameCollator(const QLocale& locale) : FCollator(locale)
{
    // Case counts only where nothing else tells two names apart: the collation compares
    // letters first, accents next and case last, so "Birne" follows "birke" and "apfel"
    // stands right before "Apfel".
    FCollator.setCaseSensitivity(Qt::CaseSensitive);
    FCollator.setNumericMode(false);
    FCollator.setIgnorePunctuation(false);
}

int TNameCollator::Compare(QStringView a, QStringView b) const
{
    const int byCollation = FCollator.compare(a, b);
    if (byCollation != 0)
        return byCollation;
    return a.compare(b, Qt::CaseSensitive);
}

TNameKey TNameCollator::Key(const QString& name) const
{
    return TNameKey(FCollator.sortKey(name), name);
}

const TNameCollator& NameCollator()
{
    // A collator is not to be shared between threads; each keeps its own, made anew when the
    // program changes the default locale.
    thread_local std::unique_ptr<TNameCollator> collator;
    const QLocale locale = NameCollationLocale();
    if (!collator || collator->Locale() != locale)
        collator = std::make_unique<TNameCollator>(locale);
    return *collator;
}
