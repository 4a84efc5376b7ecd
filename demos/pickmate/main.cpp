// pickmate: one button that opens the file-select dialog for pictures and names the files
// the user chose.
#include "demos/pickmate/mainprog.h"
#include "platform/Application.h"
#include "tools/nv_FrameTools.h"

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    TApplication::setApplicationName(QStringLiteral("pickmate"));
    InitSettingsLocation();
    int result = 0;
    {
        TForm1 form;
        form.show();
        result = app.exec();
    }
    ClearSettingsLocation();
    return result;
}
