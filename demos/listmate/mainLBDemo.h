#pragma once
// The main window of listmate: one plain file box and the statements that drive it.

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TFrame_FileBox;

class TForm1 : public QWidget
{
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);

    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    TFrame_FileBox* flb1;
    QLineEdit* Edit1;
    QPushButton* Button1;
    QRadioButton* RadioButton1;
    QRadioButton* RadioButton2;
    QRadioButton* RadioButton3;
    QCheckBox* CheckBox1;

    // The handlers, named after their control and event.
    void FormCreate();
    void Button1Click();
    void RadioButton1Click();
    void RadioButton2Click();
    void RadioButton3Click();
    void CheckBox1Click();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The controls beside the list, which keep their distance to the right edge.
    QList<QWidget*> RightControls() const;
};
