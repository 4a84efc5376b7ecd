#include "frames/FRAMEFileBoxExt2.h"

#include <QCollator>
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

#include "platform/Paths.h"
#include "tools/nv_FrameTools.h"

namespace {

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

} // namespace

// ---- suggestions ------------------------------------------------------------------------

TNameSuggestions::TNameSuggestions(QObject* parent) : QAbstractListModel(parent) {}

int TNameSuggestions::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(FNames.size());
}

QVariant TNameSuggestions::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= FNames.size())
        return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return FNames[index.row()];
    return {};
}

void TNameSuggestions::Assign(QStringList names, bool sorted)
{
    beginResetModel();
    FNames = std::move(names);
    FSorted = sorted;
    endResetModel();
}

void TNameSuggestions::Clear()
{
    if (FNames.isEmpty())
        return;
    Assign({}, true);
}

void TNameSuggestions::Sort()
{
    if (FSorted)
        return;
    FSorted = true;
    // The same keys the file list sorts names by.
    const QLocale locale;
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::vector<QCollatorSortKey> keys;
    keys.reserve(size_t(FNames.size()));
    for (const QString& name : FNames)
        keys.push_back(collator.sortKey(locale.toLower(name)));
    std::vector<int> order(size_t(FNames.size()));
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return keys[size_t(a)].compare(keys[size_t(b)]) < 0; });
    Q_EMIT layoutAboutToBeChanged();
    QStringList sorted;
    sorted.reserve(FNames.size());
    for (int i : order)
        sorted.append(FNames[i]);
    const QModelIndexList before = persistentIndexList();
    std::vector<int> newRow(order.size());
    for (size_t i = 0; i < order.size(); ++i)
        newRow[size_t(order[i])] = int(i);
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before)
        after.append(index.isValid() ? this->index(newRow[size_t(index.row())]) : index);
    FNames = std::move(sorted);
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged();
}

const QStringList& TNameSuggestions::Names()
{
    Sort();
    return FNames;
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

    FbnFilterAll = new QToolButton(FpnButtons);
    FbnFilterAll->setObjectName(QStringLiteral("bnFilterAll"));
    FbnFilterAll->setText(QStringLiteral("Alle"));
    FbnFilterAll->setAutoRaise(true);
    FbnFilterAll->setFocusPolicy(Qt::NoFocus);
    FbnFilterAll->setToolTip(QStringLiteral("Alle Dateien anzeigen "));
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
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        if (FbnEsc->isVisible() && FbnEsc->isEnabled())
            FbnEsc->click();
    });

    // Tab order as the strip reads: name, filter, OK, Cancel.
    setTabOrder(FedFile, FcbFilter);
    setTabOrder(FcbFilter, FbnOK);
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
    for (QObject* child : findChildren<QObject*>())
        child->disconnect(this);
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
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const auto add = [&](const QString& pattern) {
        // Empty fields and repeats would only add blank or doubled lines.
        if (pattern.isEmpty() || FcbFilter->findText(pattern, Qt::MatchFixedString | Qt::MatchCaseSensitive) >= 0)
            return;
        int at = 0;
        while (at < FcbFilter->count() && collator.compare(FcbFilter->itemText(at), pattern) <= 0)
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
    TListBox* files = Files();
    if (isHidden() || files->Count() == 0)
        return;
    const QString typed = FedFile->lineEdit()->text();
    FbnOK->setEnabled(!typed.isEmpty());

    // Suggestions. Typed characters are text, also '*', '?' and '['; names compare without
    // regard to case.
    const int count = files->Count();
    QStringList names;
    if (!typed.isEmpty()) {
        for (int i = 0; i < count; ++i) {
            const QString& name = files->Objects(i)->Name;
            if (name.contains(typed, Qt::CaseInsensitive))
                names.append(name);
        }
    }
    // Sorted by name the list already holds them in alphabetical order.
    const bool alphabetical = SortType == QStringLiteral("Datei");
    if (alphabetical && !DownSort)
        std::reverse(names.begin(), names.end());
    const int found = int(names.size());
    const int cursor = FedFile->lineEdit()->cursorPosition();
    {
        const bool outer = FSettingNameBox;
        FSettingNameBox = true;
        // Replacing the list makes the box show its first item; the typed text goes back.
        if (found > 0 || FSuggestions->rowCount() > 0)
            FSuggestions->Assign(std::move(names), alphabetical);
        FSettingNameBox = outer;
    }
    SetNameBoxText(typed, cursor);
    FpnFound->setText(QString::number(found));

    // Type-ahead, unless the user has picked several rows.
    if (files->SelCount() > 1)
        return;
    int match = -1;
    for (int i = 0; i < count; ++i)
        if (files->Objects(i)->Name.startsWith(typed, Qt::CaseInsensitive)) {
            match = i;
            break;
        }
    if (match < 0)
        return;
    PartialMatch = QString::compare(files->Objects(match)->Name, typed, Qt::CaseInsensitive) != 0;
    files->clearSelection();
    files->SetItemIndex(match);
    files->SetSelected(match, true);
    files->scrollTo(files->Items()->index(match));
    QPointer<TFrame_FileBoxExt2> self(this);
    lbFilesClick();
    if (!self)
        return;
    files->viewport()->repaint();
    PartialMatch = false;
}

void TFrame_FileBoxExt2::lbFilesClick()
{
    QPointer<TFrame_FileBoxExt2> self(this);
    TFrame_FileBoxExt1::lbFilesClick();
    if (!self)
        return;
    TListBox* files = Files();
    if (files->Count() == 0 || PartialMatch)
        return;
    int i = files->ItemIndex();
    if (i < 0)
        i = 0;
    const TFR_FileInfo* info = FileInfoAt(i);
    if (!info)
        return;
    {
        const bool outer = FSettingNameBox;
        FSettingNameBox = true;
        FSuggestions->Clear();
        FSettingNameBox = outer;
    }
    FpnFound->setText(QStringLiteral("1"));
    SetNameBoxText(info->Name, -1);
    // A name in the box can be confirmed, also after an edit had emptied it.
    FbnOK->setEnabled(true);
}
