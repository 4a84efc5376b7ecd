#pragma once
// The main window of pickmate: a button that opens the file-select dialog for pictures, and
// beside it the code that button runs, for the user to read.

#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QPushButton;

class TForm1 : public QWidget
{
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);

    QPushButton* Button1;
    QLabel* Label1;
    QPlainTextEdit* Memo1;

    void Button1Click();
};
