// A program made with the panels' application class, as pickmate and listmate are: prints,
// one a line, the edit menu of a text box, so a test sees which language Qt speaks there.
#include <QLineEdit>
#include <QMenu>
#include <QTextStream>

#include <memory>

#include "platform/Application.h"

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    QLineEdit edit;
    const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QTextStream out(stdout);
    for (const QAction* action : menu->actions())
        if (!action->isSeparator())
            out << action->text() << '\n';
    return 0;
}
