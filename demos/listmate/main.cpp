// listmate: one plain file box whose folder, view type and column mode the user sets.
#include "demos/listmate/mainLBDemo.h"
#include "platform/Application.h"
#include "tools/nv_FrameTools.h"

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    TApplication::setApplicationName(QStringLiteral("listmate"));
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
