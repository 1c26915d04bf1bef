// Runs the updater's window on a real display, as Update.exe does, for the test under a window manager: the
// program folder is the first argument, the question is answered Yes and the pauses are skipped; every other
// box is shown as Update shows it, and stays until the test ends the program. It ends after a minute (exit
// code 3) at the latest.
#include "platform/dateTime.h"
#include "platform/messageBox.h"
#include "platform/systemInfo.h"
#include "update/frmUpdate2.h"

#include <cstdio>
#include <QApplication>
#include <QTimer>

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: updateOnDisplay <program folder>\n");
        return 2;
    }
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    platform::SetModuleFileNameForTesting(std::filesystem::path(argv[1]) / "Update.exe");
    platform::SetMessageBoxHandler([](const std::string& text, const std::string& caption, uint32_t flags) {
        if ((flags & 0x0F) == platform::MB_YESNO)
            return platform::IDYES;
        return platform::qt::ShowMessageBox(text, caption, flags, UpdaterMessageBoxStyle());
    });
    platform::SetSleepForTesting([](unsigned) {});
    TfrmUpdate window;
    frmUpdate = &window;
    QTimer::singleShot(60000, &application, [] { QApplication::exit(3); });
    window.show();
    window.activateWindow();
    return application.exec();
}
