#pragma once
// TFrame_FileBoxExt2: the file list with a strip below it: a name box that finds and selects
// files as the user types, a counter of matching names, a filter box that sets the mask, and
// OK and Cancel buttons for the dialog that hosts it.

#include <QAbstractListModel>
#include <QComboBox>
#include <QStringList>
#include <memory>
#include <vector>

#include "frames/FRAMEFileBoxExt1.h"

class QLabel;
class QPushButton;
class QToolButton;
class TRefusalMark;

// The names of the list's rows side by side in one block, in list order. A keystroke reads
// every name; 100,000 strings scattered over the heap cost more to visit than to compare.
// Made anew after the rows change.
class TNameIndex
{
public:
    explicit TNameIndex(const TListBoxModel& rows);
    int Count() const { return int(FStart.size()) - 1; }
    QStringView Name(int i) const
    {
        return QStringView(FChars.data() + FStart[size_t(i)], FStart[size_t(i) + 1] - FStart[size_t(i)]);
    }
    bool IsAscii(int i) const { return FAscii[size_t(i)]; }

private:
    std::vector<char16_t> FChars;
    std::vector<qsizetype> FStart;  // one more than there are names
    std::vector<bool> FAscii;
};

// The name box's drop-down list: the names that contain the typed text. A keystroke hands
// them over in list order; they are put in alphabetical order when somebody looks (the list
// drops down, Names() is read), so typing never sorts a hundred thousand names.
class TNameSuggestions : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit TNameSuggestions(QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // One reset: the names at `rows` of `index`; `sorted`: they come in alphabetical order.
    void Assign(std::shared_ptr<const TNameIndex> index, std::vector<int> rows, bool sorted);
    void Clear();
    // In the order the file list sorts names (platform/Collation.h).
    void Sort();
    bool IsSorted() const { return FSorted; }
    QStringList Names();

private:
    std::shared_ptr<const TNameIndex> FIndex;
    std::vector<int> FRows;
    bool FSorted = true;
};

// The name box: sorts its suggestions before they drop down.
class TNameBox : public QComboBox
{
    Q_OBJECT
public:
    explicit TNameBox(TNameSuggestions* suggestions, QWidget* parent = nullptr);
    void showPopup() override;

private:
    TNameSuggestions* FSuggestions;
};

class TFrame_FileBoxExt2 : public TFrame_FileBoxExt1
{
    Q_OBJECT
public:
    explicit TFrame_FileBoxExt2(QWidget* parent = nullptr);
    ~TFrame_FileBoxExt2() override;

    // The strip and its controls; owned by the panel. The host wires bnOK and bnEsc.
    QWidget* pnButtons() const { return FpnButtons; }
    QLabel* lbFileName() const { return FlbFileName; }
    QLabel* lbFilter() const { return FlbFilter; }
    QComboBox* edFile() const { return FedFile; }
    QLabel* pnFound() const { return FpnFound; }
    QComboBox* cbFilter() const { return FcbFilter; }
    QToolButton* bnFilterAll() const { return FbnFilterAll; }
    QPushButton* bnOK() const { return FbnOK; }
    QPushButton* bnEsc() const { return FbnEsc; }
    // The names offered under the name box, in alphabetical order.
    QStringList Suggestions() const;

    // True only while the name box selects a row whose name merely begins with the text.
    bool PartialMatch = false;

    // Fills the filter box from patterns separated by ";", with "*.*" always among them.
    void SetFilterList(const QString& list);

    // For the host's OK: a name the user typed into the name box is the answer. Its row
    // becomes the one chosen (a row found by its first letters is written out in full);
    // a name of no listed file is refused: false, and the name box says why.
    bool ConfirmTypedName();

    // Handlers. `sender`: the control that called, or none when called from code.
    void lbFilesClick() override;
    void edFileChange();
    void cbFilterClick(QObject* sender);
    void cbFilterKeyUp(int key);
    void bnFilterAllClick(QObject* sender);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The name box forgets the name and the suggestions.
    void DropChoice() override;

private:
    void LayoutStrip();
    // Puts a text into the name box without it counting as an edit.
    void SetNameBoxText(const QString& text, int cursor);
    const std::shared_ptr<const TNameIndex>& NameIndex();
    // A typed name OK refused: shown in red, with the reason as tooltip, until the next edit.
    void MarkRefused(const QString& typed);
    void ClearRefused();
    // The count beside the name box, named so that a screen reader says what it counts.
    void ShowFound(const QString& count);

    QWidget* FpnButtons;
    QLabel* FlbFileName;
    QLabel* FlbFilter;
    TNameBox* FedFile;
    TNameSuggestions* FSuggestions;
    QLabel* FpnFound;
    QComboBox* FcbFilter;
    QToolButton* FbnFilterAll;
    QPushButton* FbnOK;
    QPushButton* FbnEsc;
    std::shared_ptr<const TNameIndex> FNameIndex;  // none until needed after a change
    bool FSettingNameBox = false;
    bool FNameTyped = false;   // the name box holds what the user typed, not a row's name
    TRefusalMark* FRefusal;
    bool FFilterEnterPressed = false;
};
