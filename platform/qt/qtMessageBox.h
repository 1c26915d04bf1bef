#pragma once

#include <cstdint>
#include <functional>
#include <string>

class QWidget;

namespace platform::qt {

// The message boxes of both windowed programs as the toolkit's, behind platform::MessageBox: the platform's
// icons, buttons and answers, the text always plain (boxes name files and paths and carry what a server
// sent, never markup).

// How a program's boxes appear.
struct TMessageBoxStyle {
    // The window that owns a box, asked when the box opens; none makes the box a window of its own.
    std::function<QWidget*()> Owner;
    // The box stays above every other window and is raised and activated once shown, so that a window that
    // appears meanwhile (a program just started) does not cover it.
    bool StayOnTop = false;
};

// Shows one box and returns the button pressed (IDOK, IDCANCEL, IDYES or IDNO).
int ShowMessageBox(const std::string& text, const std::string& caption, uint32_t flags,
                   const TMessageBoxStyle& style);

// Makes Style's boxes the handler of platform::MessageBox, and runs a box asked on another thread on this
// (the GUI) thread through its event loop while the asking thread waits. Call on the GUI thread with the
// application made; RemoveMessageBoxes undoes both before the application goes.
void InstallMessageBoxes(TMessageBoxStyle style);
void RemoveMessageBoxes();

} // namespace platform::qt
