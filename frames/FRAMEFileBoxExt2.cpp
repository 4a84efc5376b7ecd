#include "frames/FRAMEFileBoxExt2.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "platform/Collation.h"
#include "platform/Paths.h"
#include "tools/nv_FrameTools.h"

namespace {

// Whether the Escape being pressed came while a list, menu or completion list was open: it
// is that popup's key. A combo box's list closes on the key before the window's shortcuts
// are asked, so the question is answered as the key arrives, before anyone handles it.
class TPopupEscape : public QObject
{
public:
    // Installed once, with the first panel: it must see every key from then on.
    static void Watch()
    {
        static QPointer<TPopupEscape> watch;
        if (!watch && QCoreApplication::instance()) {
            watch = new TPopupEscape(QCoreApplication::instance());
            QCoreApplication::instance()->installEventFilter(watch);
        }
    }
    // True once for an Escape pressed while a popup was open.
    static bool Take() { return std::exchange(ForPopup, false); }

protected:
    using QObject::QObject;
    bool eventFilter(QObject*, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if ((type == QEvent::ShortcutOverride || type == QEvent::KeyRelease)
            && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            // Asked on the way up through the widgets; the first asking, before the popup
            // had the key, decides. The key's release ends it.
            if (type == QEvent::KeyRelease) {
                ForPopup = false;
            } else if (!ForPopup && QApplication::activePopupWidget()) {
                ForPopup = true;
                // A press is handled before the event loop turns again. Still set after
                // that, the flag would be a press's whose release went to another window,
                // and would swallow the next Escape meant for the dialog.
                const unsigned press = ++Press;
                QMetaObject::invokeMethod(this, [press] {
                    if (press == Press)
                        ForPopup = false;
                }, Qt::QueuedConnection);
            }
        }
        return false;
    }

private:
    static inline bool ForPopup = false;
    static inline unsigned Press = 0;  // counts the presses that found a popup open
};

const QString DefaultFilterList = QStringLiteral(
    "*.bmp;*.doc;*.exe;*.gif;*.jpg;*.vrd;*.tlvx;*.pdf;*.png;*.ppt;*.rar;*.rtf;*.txt;*.tif;"
    "*.xls;*.wmf;*.psp;*.zip");

// The strip as laid out for this width; wider or narrower strips move the controls anchored
// to the right edge and stretch those anchored to both edges.
constexpr int DesignWidth = 494;

enum TAnchor { akLeft = 1, akRight = 2 };

struct TPlace
{
    int Left, Top, Width, Height;
    int Anchors;
};

QRect Anchored(const TPlace& place, int width)
{
    const int grow = width - DesignWidth;
    int left = place.Left;
    int w = place.Width;
    if ((place.Anchors & akLeft) && (place.Anchors & akRight))
        w = std::max(0, w + grow);
    else if (place.Anchors & akRight)
        left += grow;
    return QRect(left, place.Top, w, place.Height);
}

bool IsEnterKey(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// Case-insensitive matching of typed text against file names, as Qt's case-insensitive
// search does it (simple case folding), but without its per-character table walk for the
// plain ASCII names that most folders hold: a keystroke runs it over every row.
class TNameMatcher
{
public:
    explicit TNameMatcher(const QString& typed)
        : FTyped(typed), FFolded(typed.toCaseFolded())
    {
        FAscii = std::all_of(FFolded.cbegin(), FFolded.cend(),
                             [](QChar c) { return c.unicode() < 0x80; });
    }

    bool Contains(QStringView name, bool ascii) const
    {
        if (FTyped.isEmpty())
            return false;
        if (!ascii)
            return name.contains(FTyped, Qt::CaseInsensitive);
        // A folded text with other characters cannot be in an ASCII name.
        if (!FAscii)
            return false;
        const char16_t* s = name.utf16();
        const char16_t* t = reinterpret_cast<const char16_t*>(FFolded.constData());
        const qsizetype n = name.size();
        const qsizetype m = FFolded.size();
        for (qsizetype i = 0; i + m <= n; ++i) {
            if (Fold(s[i]) != t[0])
                continue;
            qsizetype k = 1;
            while (k < m && Fold(s[i + k]) == t[k])
                ++k;
            if (k == m)
                return true;
        }
        return false;
    }

    bool StartsWith(QStringView name, bool ascii) const
    {
        if (!ascii)
            return name.startsWith(FTyped, Qt::CaseInsensitive);
        if (!FAscii || FFolded.size() > name.size())
            return FFolded.isEmpty();
        const char16_t* s = name.utf16();
        const char16_t* t = reinterpret_cast<const char16_t*>(FFolded.constData());
        for (qsizetype k = 0; k < FFolded.size(); ++k)
            if (Fold(s[k]) != t[k])
                return false;
        return true;
    }

private:
    static char16_t Fold(char16_t c)
    {
        return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
    }
    QString FTyped;
    QString FFolded;
    bool FAscii = true;
};

} // namespace

// ---- suggestions ------------------------------------------------------------------------

TNameIndex::TNameIndex(const TListBoxModel& rows)
{
    const int count = rows.Count();
    FStart.reserve(size_t(count) + 1);
    FAscii.reserve(size_t(count));
    FChars.reserve(size_t(count) * 24);
    FStart.push_back(0);
    for (int i = 0; i < count; ++i) {
        // The row text is the entry's name, and it lies in the rows' own array.
        const QString& name = rows.Text(i);
        const char16_t* chars = reinterpret_cast<const char16_t*>(name.constData());
        FChars.insert(FChars.end(), chars, chars + name.size());
        char16_t bits = 0;
        for (qsizetype k = 0; k < name.size(); ++k)
            bits |= chars[k];
        FAscii.push_back(bits < 0x80);
        FStart.push_back(qsizetype(FChars.size()));
    }
}

TNameSuggestions::TNameSuggestions(QObject* parent) : QAbstractListModel(parent) {}

int TNameSuggestions::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(FRows.size());
}

QVariant TNameSuggestions::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || size_t(index.row()) >= FRows.size())
        return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return FIndex->Name(FRows[size_t(index.row())]).toString();
    return {};
}

void TNameSuggestions::Assign(std::shared_ptr<const TNameIndex> index, std::vector<int> rows,
                              bool sorted)
{
    beginResetModel();
    FIndex = std::move(index);
    FRows = std::move(rows);
    FSorted = sorted;
    endResetModel();
}

void TNameSuggestions::Clear()
{
    if (FRows.empty())
        return;
    Assign(nullptr, {}, true);
}

void TNameSuggestions::Sort()
{
    if (FSorted)
        return;
    FSorted = true;
    // The order the file list sorts names in.
    std::vector<QStringView> names;
    names.reserve(FRows.size());
    for (int row : FRows)
        names.push_back(FIndex->Name(row));
    const std::vector<size_t> order = NameOrder(names);
    Q_EMIT layoutAboutToBeChanged();
    std::vector<int> sorted;
    sorted.reserve(FRows.size());
    for (size_t i : order)
        sorted.push_back(FRows[i]);
    std::vector<int> newRow(order.size());
    for (size_t i = 0; i < order.size(); ++i)
        newRow[order[i]] = int(i);
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before)
        after.append(index.isValid() ? this->index(newRow[size_t(index.row())]) : index);
    FRows = std::move(sorted);
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged();
}

QStringList TNameSuggestions::Names()
{
    Sort();
    QStringList names;
    names.reserve(qsizetype(FRows.size()));
    for (int row : FRows)
        names.append(FIndex->Name(row).toString());
    return names;
}

TNameBox::TNameBox(TNameSuggestions* suggestions, QWidget* parent)
    : QComboBox(parent), FSuggestions(suggestions)
{
}

void TNameBox::showPopup()
{
    FSuggestions->Sort();
    QComboBox::showPopup();
}

// ---- construction -----------------------------------------------------------------------

TFrame_FileBoxExt2::TFrame_FileBoxExt2(QWidget* parent) : TFrame_FileBoxExt1(parent)
{
    FpnButtons = new QWidget(this);
    FpnButtons->setObjectName(QStringLiteral("pnButtons"));
    FpnButtons->setFixedHeight(79);
    FpnButtons->installEventFilter(this);

    FSuggestions = new TNameSuggestions(this);
    FedFile = new TNameBox(FSuggestions, FpnButtons);
    FRefusal = new TRefusalMark(FedFile);
    FedFile->setObjectName(QStringLiteral("edFile"));
    FedFile->setEditable(true);
    // The list shows what was found; typing never completes or inserts on its own.
    FedFile->setCompleter(nullptr);
    FedFile->setInsertPolicy(QComboBox::NoInsert);
    FedFile->setMaxVisibleItems(4);
    FedFile->setModel(FSuggestions);
    if (auto* view = qobject_cast<QListView*>(FedFile->view()))
        view->setUniformItemSizes(true);
    connect(FedFile, &QComboBox::editTextChanged, this, [this] { edFileChange(); });
    // The names are gathered anew once the rows changed, at the latest when the user comes
    // to the name box to type.
    FedFile->installEventFilter(this);
    Files()->Items()->OnRowsChanged(this, [this] { FNameIndex.reset(); });

    FlbFileName = new QLabel(QStringLiteral("&Dateiname:"), FpnButtons);
    FlbFileName->setObjectName(QStringLiteral("lbFileName"));
    FlbFileName->setBuddy(FedFile);

    FcbFilter = new QComboBox(FpnButtons);
    FcbFilter->setObjectName(QStringLiteral("cbFilter"));
    FcbFilter->setEditable(true);
    FcbFilter->setCompleter(nullptr);
    FcbFilter->setInsertPolicy(QComboBox::NoInsert);
    FcbFilter->setMaxVisibleItems(18);
    FcbFilter->setToolTip(QStringLiteral("Dateifilter wählen "));
    FcbFilter->installEventFilter(this);
    connect(FcbFilter, &QComboBox::activated, this, [this] { cbFilterClick(FcbFilter); });

    FlbFilter = new QLabel(QStringLiteral("Datei-&Filter:"), FpnButtons);
    FlbFilter->setObjectName(QStringLiteral("lbFilter"));
    FlbFilter->setBuddy(FcbFilter);

    FpnFound = new QLabel(QStringLiteral("0"), FpnButtons);
    FpnFound->setObjectName(QStringLiteral("pnFound"));
    FpnFound->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    FpnFound->setAlignment(Qt::AlignCenter);
    FpnFound->setToolTip(QStringLiteral("Gefunden"));
    ShowFound(QStringLiteral("0"));

    FbnFilterAll = new QToolButton(FpnButtons);
    FbnFilterAll->setObjectName(QStringLiteral("bnFilterAll"));
    FbnFilterAll->setText(QStringLiteral("Alle"));
    FbnFilterAll->setAutoRaise(true);
    FbnFilterAll->setFocusPolicy(Qt::TabFocus);
    FbnFilterAll->setToolTip(QStringLiteral("Alle Dateien anzeigen "));
    FbnFilterAll->setAccessibleDescription(QStringLiteral("Alle Dateien anzeigen"));
    connect(FbnFilterAll, &QToolButton::clicked, this, [this] { bnFilterAllClick(FbnFilterAll); });

    FbnOK = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton),
                            QStringLiteral("&Ok"), FpnButtons);
    FbnOK->setObjectName(QStringLiteral("bnOK"));
    FbnOK->setDefault(true);

    FbnEsc = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                             QStringLiteral("Abbrechen"), FpnButtons);
    FbnEsc->setObjectName(QStringLiteral("bnEsc"));
    // The Cancel role: the button ends a modal dialog that hosts the panel with the Cancel
    // result, and Escape anywhere in the window presses it, so the host's handler runs too.
    connect(FbnEsc, &QPushButton::clicked, this, [this] {
        if (auto* dialog = qobject_cast<QDialog*>(window()))
            dialog->reject();
    });
    TPopupEscape::Watch();
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        // A list, menu or completion open in the window takes the key for itself: it
        // closes, the dialog stays.
        if (TPopupEscape::Take()) {
            if (QWidget* popup = QApplication::activePopupWidget())
                popup->close();
            return;
        }
        if (FbnEsc->isVisible() && FbnEsc->isEnabled())
            FbnEsc->click();
    });

    // Tab order as the strip reads: name, filter, all files, OK, Cancel.
    setTabOrder(FedFile, FcbFilter);
    setTabOrder(FcbFilter, FbnFilterAll);
    setTabOrder(FbnFilterAll, FbnOK);
    setTabOrder(FbnOK, FbnEsc);

    qobject_cast<QVBoxLayout*>(layout())->addWidget(FpnButtons);
    LayoutStrip();

    SetFilterList(DefaultFilterList);
    FcbFilter->setCurrentIndex(0);
}

TFrame_FileBoxExt2::~TFrame_FileBoxExt2()
{
    // The controls outlive this part of the panel by a little; none may call back into it.
    FpnButtons->removeEventFilter(this);
    FcbFilter->removeEventFilter(this);
    FedFile->removeEventFilter(this);
    for (QObject* child : findChildren<QObject*>())
        child->disconnect(this);
}

void TFrame_FileBoxExt2::ShowFound(const QString& count)
{
    FpnFound->setText(count);
    FpnFound->setAccessibleName(QStringLiteral("Gefunden: %1").arg(count));
}

void TFrame_FileBoxExt2::LayoutStrip()
{
    const int width = FpnButtons->width();
    const struct
    {
        QWidget* control;
        TPlace place;
    } places[] = {
        {FlbFileName, {9, 13, 69, 16, akLeft}},
        {FlbFilter, {8, 42, 68, 16, akLeft}},
        {FedFile, {84, 10, 236, 24, akLeft | akRight}},
        {FpnFound, {328, 10, 43, 23, akRight}},
        {FcbFilter, {84, 41, 236, 24, akLeft | akRight}},
        {FbnFilterAll, {328, 41, 43, 24, akRight}},
        {FbnOK, {379, 9, 107, 30, akRight}},
        {FbnEsc, {379, 44, 107, 30, akRight}},
    };
    for (const auto& p : places)
        p.control->setGeometry(Anchored(p.place, width));
}

bool TFrame_FileBoxExt2::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == FpnButtons && event->type() == QEvent::Resize)
        LayoutStrip();
    if (watched == FedFile && event->type() == QEvent::FocusIn && Files()->Count() > 0)
        NameIndex();
    if (watched == FcbFilter && (event->type() == QEvent::KeyPress
                                 || event->type() == QEvent::KeyRelease)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (IsEnterKey(key->key())) {
            // Enter in the filter box applies the filter; it must not also press the
            // dialog's default button and close the dialog.
            if (event->type() == QEvent::KeyPress) {
                FFilterEnterPressed = true;
                return true;
            }
            // A release whose press chose an item in the dropped-down list has been
            // handled as a click already.
            if (!key->isAutoRepeat() && FFilterEnterPressed) {
                FFilterEnterPressed = false;
                cbFilterKeyUp(key->key());
            }
            return true;
        }
    }
    return TFrame_FileBoxExt1::eventFilter(watched, event);
}

// ---- filter box -------------------------------------------------------------------------

void TFrame_FileBoxExt2::SetFilterList(const QString& list)
{
    FcbFilter->setUpdatesEnabled(false);
    FcbFilter->clear();
    FcbFilter->clearEditText();
    const TNameCollator& collator = NameCollator();
    const auto add = [&](const QString& pattern) {
        // Empty fields and repeats would only add blank or doubled lines.
        if (pattern.isEmpty() || FcbFilter->findText(pattern, Qt::MatchFixedString | Qt::MatchCaseSensitive) >= 0)
            return;
        int at = 0;
        while (at < FcbFilter->count() && collator.Compare(FcbFilter->itemText(at), pattern) <= 0)
            ++at;
        FcbFilter->insertItem(at, pattern);
    };
    add(QStringLiteral("*.*"));
    const int fields = CountTokens(QLatin1Char(';'), list);
    for (int n = 1; n <= fields; ++n)
        add(GetToken(QLatin1Char(';'), list, n));
    // Adding items chooses none; the host or the caller picks the filter.
    FcbFilter->setCurrentIndex(-1);
    FcbFilter->clearEditText();
    FcbFilter->setUpdatesEnabled(true);
}

void TFrame_FileBoxExt2::cbFilterClick(QObject* sender)
{
    QPointer<TFrame_FileBoxExt2> self(this);
    if (!isHidden() && !Directory().isEmpty() && IsExistingFolder(Directory()))
        SetMask(FcbFilter->currentText());
    if (!self)
        return;
    if (!isHidden() && sender)
        Files()->setFocus();
}

void TFrame_FileBoxExt2::cbFilterKeyUp(int key)
{
    if (IsEnterKey(key))
        SetMask(FcbFilter->currentText());
}

void TFrame_FileBoxExt2::bnFilterAllClick(QObject* sender)
{
    FcbFilter->setEditText(QStringLiteral("*.*"));
    cbFilterClick(sender);
}

// ---- name box ---------------------------------------------------------------------------

QStringList TFrame_FileBoxExt2::Suggestions() const
{
    return FSuggestions->Names();
}

const std::shared_ptr<const TNameIndex>& TFrame_FileBoxExt2::NameIndex()
{
    if (!FNameIndex)
        FNameIndex = std::make_shared<const TNameIndex>(*Files()->Items());
    return FNameIndex;
}

void TFrame_FileBoxExt2::SetNameBoxText(const QString& text, int cursor)
{
    const bool outer = FSettingNameBox;
    FSettingNameBox = true;
    if (FedFile->lineEdit()->text() != text)
        FedFile->lineEdit()->setText(text);
    if (cursor >= 0)
        FedFile->lineEdit()->setCursorPosition(cursor);
    FSettingNameBox = outer;
}

void TFrame_FileBoxExt2::edFileChange()
{
    if (FSettingNameBox)
        return;
    FNameTyped = true;
    ClearRefused();
    TListBox* files = Files();
    if (isHidden() || files->Count() == 0)
        return;
    const QString typed = FedFile->lineEdit()->text();
    FbnOK->setEnabled(!typed.isEmpty());

    // Suggestions. Typed characters are text, also '*', '?' and '['; names compare without
    // regard to case.
    // An empty box is in no name and at the start of every name: nothing to look through.
    std::shared_ptr<const TNameIndex> index;
    if (!typed.isEmpty())
        index = NameIndex();
    const int count = index ? index->Count() : 0;
    const TNameMatcher matcher(typed);
    std::vector<int> found;
    for (int i = 0; i < count; ++i)
        if (matcher.Contains(index->Name(i), index->IsAscii(i)))
            found.push_back(i);
    // Sorted by name, the list holds them in alphabetical order already.
    bool ascending = true;
    const bool alphabetical = RowsSortedByName(ascending);
    if (alphabetical && !ascending)
        std::reverse(found.begin(), found.end());
    const int foundCount = int(found.size());
    const int cursor = FedFile->lineEdit()->cursorPosition();
    {
        const bool outer = FSettingNameBox;
        FSettingNameBox = true;
        // Replacing the list makes the box show its first item; the typed text goes back.
        if (foundCount > 0 || FSuggestions->rowCount() > 0)
            FSuggestions->Assign(index, std::move(found), alphabetical);
        FSettingNameBox = outer;
    }
    SetNameBoxText(typed, cursor);
    ShowFound(QString::number(foundCount));

    // Type-ahead, unless the user has picked several rows.
    if (files->SelCount() > 1)
        return;
    int match = -1;
    for (int i = 0; i < count; ++i)
        if (matcher.StartsWith(index->Name(i), index->IsAscii(i))) {
            match = i;
            break;
        }
    if (match >= files->Count())
        return;
    if (match < 0) {
        // A name of no file chooses nothing: the row chosen before must not stay chosen,
        // previewed and returned behind a name box that names another file. An emptied box
        // selects the first row, where the list starts, yet chooses no file either.
        const bool emptied = typed.isEmpty();
        if (emptied || files->SelCount() > 0 || !SelectedFileName.isEmpty()) {
            if (emptied)
                SelectRowAlone(0);
            else
                files->clearSelection();
            SelectedFileName.clear();
            if (OnFileSelect)
                OnFileSelect();
        }
        return;
    }
    PartialMatch = QString::compare(files->Objects(match)->Name, typed, Qt::CaseInsensitive) != 0;
    // Typing on within the name of the row found changes nothing the host shows.
    const bool shownAlready = PartialMatch && files->SelCount() == 1 && files->Selected(match)
                              && files->ItemIndex() == match
                              && SelectedFileName == GetFullFileName(match);
    QPointer<TFrame_FileBoxExt2> self(this);
    // As a click on the row: the host shows it in its preview and counts it.
    if (shownAlready)
        SelectRowAlone(match);
    else
        ChooseRow(match);
    if (!self)
        return;
    files->viewport()->repaint();
    PartialMatch = false;
}

void TFrame_FileBoxExt2::lbFilesClick()
{
    TListBox* files = Files();
    const int caret = std::max(files->ItemIndex(), 0);
    if (files->Count() > 0 && !PartialMatch && !files->Selected(caret)) {
        // The caret row was Ctrl-clicked off: a name box, a preview or an "Ok" naming it
        // would offer a file the list no longer has chosen. The host hears of it once, with
        // nothing chosen.
        DropChoice();
        if (OnFileSelect)
            OnFileSelect();
        return;
    }
    QPointer<TFrame_FileBoxExt2> self(this);
    TFrame_FileBoxExt1::lbFilesClick();
    if (!self)
        return;
    if (files->Count() == 0 || PartialMatch)
        return;
    const TFR_FileInfo* info = FileInfoAt(caret);
    if (!info)
        return;
    {
        const bool outer = FSettingNameBox;
        FSettingNameBox = true;
        FSuggestions->Clear();
        FSettingNameBox = outer;
    }
    ShowFound(QStringLiteral("1"));
    SetNameBoxText(info->Name, -1);
    FNameTyped = false;
    ClearRefused();
    // A name in the box can be confirmed, also after an edit had emptied it.
    FbnOK->setEnabled(true);
}

void TFrame_FileBoxExt2::DropChoice()
{
    TFrame_FileBoxExt1::DropChoice();
    const bool outer = FSettingNameBox;
    FSettingNameBox = true;
    FSuggestions->Clear();
    FSettingNameBox = outer;
    SetNameBoxText(QString(), -1);
    ShowFound(QStringLiteral("0"));
    FNameTyped = false;
    ClearRefused();
}

bool TFrame_FileBoxExt2::ConfirmTypedName()
{
    const QString typed = FedFile->lineEdit()->text();
    if (!FNameTyped || typed.isEmpty())
        return true;
    TListBox* files = Files();
    const int count = files->Count();
    int row = -1;
    // The name as stored first: a folder may hold names that differ in case only.
    for (int i = 0; i < count && row < 0; ++i)
        if (files->Objects(i)->Name == typed)
            row = i;
    for (int i = 0; i < count && row < 0; ++i)
        if (QString::compare(files->Objects(i)->Name, typed, Qt::CaseInsensitive) == 0)
            row = i;
    // The row the typing found by the name's first letters, as the list shows it chosen.
    const int caret = files->ItemIndex();
    if (row < 0 && files->SelCount() == 1 && caret >= 0 && files->Selected(caret)
        && files->Objects(caret)->Name.startsWith(typed, Qt::CaseInsensitive))
        row = caret;
    if (row < 0) {
        MarkRefused(typed);
        return false;
    }
    QPointer<TFrame_FileBoxExt2> self(this);
    PartialMatch = false;
    if (files->SelCount() == 1 && files->Selected(row) && caret == row) {
        // Already chosen and shown: only the name box is written out.
        lbFilesClick();
    } else {
        ChooseRow(row);
    }
    return bool(self);
}

void TFrame_FileBoxExt2::MarkRefused(const QString& typed)
{
    FedFile->setFocus();
    FRefusal->Mark(QStringLiteral("Keine Datei namens \u201E%1\u201C in diesem Ordner.").arg(typed));
}

void TFrame_FileBoxExt2::ClearRefused()
{
    FRefusal->Clear();
}
