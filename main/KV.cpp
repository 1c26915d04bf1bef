#include "main/KV.h"

#include "main/dm2.h"
#include "main/frmMain2.h"
#include "platform/namedMutex.h"
#include "platform/qt/qtMessageBox.h"

#include <memory>
#include <QApplication>

void InitKVResources() {
    static const bool initialised = [] {
        Q_INIT_RESOURCE(KV);
        return true;
    }();
    (void)initialised;
}

void InstallMessageBoxes() {
    // KV's boxes are owned by its main window.
    platform::qt::InstallMessageBoxes({[]() -> QWidget* { return frmMain; }, false});
}

void RemoveMessageBoxes() {
    platform::qt::RemoveMessageBoxes();
}

int KVMain(int argc, char* argv[]) {
    // Another copy runs: leave at once, without a window and without telling it.
    if (platform::HANDLE running = platform::OpenMutexA(platform::MUTEX_ALL_ACCESS, false, KVMutexName)) {
        platform::CloseHandle(running);
        return 0;
    }
    // Held for the life of the process; the system releases it when the process ends in any way.
    platform::CreateMutexA(nullptr, false, KVMutexName);

    QApplication application(argc, argv);
    QApplication::setApplicationName(ApplicationTitle);
    // The main window's close ends the program, also while it is hidden in the tray.
    QApplication::setQuitOnLastWindowClosed(false);
    InstallMessageBoxes();

    auto mainWindow = std::make_unique<TfrmMain>();
    frmMain = mainWindow.get();
    auto dataModule = std::make_unique<Tdm>();
    dm = dataModule.get();

    frmMain->show();
    const int exitCode = QApplication::exec();

    RemoveMessageBoxes();
    dataModule.reset();
    mainWindow.reset();
    return exitCode;
}
