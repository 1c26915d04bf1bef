/*
 * Wraps QMessageBox as the handler behind platform::MessageBox. The flags' icon bits (0xF0) and
 * button bits (0x0F) choose the icon and the standard buttons, and the button pressed comes back
 * as IDOK, IDCANCEL, IDYES or IDNO. InstallMessageBoxes registers a handler that keeps a copy of
 * the style, and a dispatcher that runs a box asked on any thread on the application's thread.
 */
#include "platform/qt/qtMessageBox.h"

#include "platform/messageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

namespace platform::qt {

int ShowMessageBox(const std::string& text, const std::string& caption, uint32_t flags,
                   const TMessageBoxStyle& style) {
    QMessageBox box(style.Owner ? style.Owner() : nullptr);
    box.setWindowTitle(QString::fromStdString(caption));
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(text));
    // Any icon value other than these four leaves the box without an icon.
    switch (flags & 0xF0) {
    case MB_ICONERROR:
        box.setIcon(QMessageBox::Critical);
        break;
    case MB_ICONQUESTION:
        box.setIcon(QMessageBox::Question);
        break;
    case MB_ICONWARNING:
        box.setIcon(QMessageBox::Warning);
        break;
    case MB_ICONINFORMATION:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    if (style.StayOnTop) {
        // The "above" state is the one a window manager keeps whatever maps later; the raise and activation
        // once the box is shown bring it forward where the manager lets a program do that.
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
        // A zero-delay timer fires only once exec() runs the box's event loop, so the raise comes
        // after the box is shown; capturing the box by reference holds because exec() returns
        // before the box goes.
        QTimer::singleShot(0, &box, [&box] {
            box.raise();
            box.activateWindow();
        });
    }
    // Every answer but Yes maps to IDNO, so a Yes/No box closed without a button reads as No; any
    // other button set shows OK alone and always answers IDOK.
    switch (flags & 0x0F) {
    case MB_YESNO:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        return box.exec() == QMessageBox::Yes ? IDYES : IDNO;
    case MB_OKCANCEL:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        return box.exec() == QMessageBox::Ok ? IDOK : IDCANCEL;
    default:
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
        return IDOK;
    }
}

void InstallMessageBoxes(TMessageBoxStyle style) {
    SetMessageBoxHandler(
        [style = std::move(style)](const std::string& text, const std::string& caption, uint32_t flags) {
            return ShowMessageBox(text, caption, flags, style);
        });
    // The blocking connection holds the asking thread until the GUI thread has run Call, which
    // keeps the reference to Answer valid.
    SetMessageBoxDispatcher([](const std::function<int()>& call) {
        int answer = IDOK;
        QMetaObject::invokeMethod(
            qApp, [&] { answer = call(); }, Qt::BlockingQueuedConnection);
        return answer;
    });
}

void RemoveMessageBoxes() {
    SetMessageBoxDispatcher(nullptr);
    SetMessageBoxHandler(nullptr);
}

} // namespace platform::qt
