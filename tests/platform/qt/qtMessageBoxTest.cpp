// The message boxes of both programs as the toolkit shows them: icons, buttons and answers for the
// platform's flags, plain text, the owner, and the box that stays above other windows.
#include "platform/qt/qtMessageBox.h"

#include "platform/messageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QtTest>
#include <QWidget>

namespace {

// What a box looked like when it was answered.
struct TShownBox {
    QString Title;
    QString Text;
    Qt::TextFormat Format = Qt::AutoText;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons Buttons;
    QWidget* Owner = nullptr;
    bool StaysOnTop = false;
    bool Active = false;
};

} // namespace

// QTEST_MAIN creates the QApplication. Each slot opens a real modal box, and a timer answers it
// from inside the box's own event loop.
class TQtMessageBoxTest : public QObject {
    Q_OBJECT

private slots:
    void flagsGiveIconsButtonsAndAnswers_data();
    void flagsGiveIconsButtonsAndAnswers();
    void theBoxIsOwnedAndStaysAboveWhenAsked();
    void installedBoxesAnswerPlatformMessageBox();

private:
    // Answers the next box with Button and records it.
    int ShowAndAnswer(const std::string& text, uint32_t flags, const platform::qt::TMessageBoxStyle& style,
                      QMessageBox::StandardButton button);

    // ShowAndAnswer's timer fills this from the box's getters just before the click. Each call
    // first resets it, so a box that never opened leaves default fields.
    TShownBox FShown;
};

// The box blocks in its own modal loop, so the answer has to come from a timer that fires inside
// that loop. Every 10 ms the timer looks for an active modal QMessageBox. Once it finds one, it
// records the box and clicks Button, and ShowMessageBox returns the platform answer for that
// button.
int TQtMessageBoxTest::ShowAndAnswer(const std::string& text, uint32_t flags,
                                     const platform::qt::TMessageBoxStyle& style,
                                     QMessageBox::StandardButton button) {
    FShown = {};
    QTimer answerer;
    connect(&answerer, &QTimer::timeout, this, [&] {
        // Early ticks may find no modal widget, or one that is not a QMessageBox, before the box
        // is shown; those ticks do nothing.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        // Stopped before the click, so later ticks cannot act on the closing box again.
        answerer.stop();
        FShown = {box->windowTitle(),
                  box->text(),
                  box->textFormat(),
                  box->icon(),
                  box->standardButtons(),
                  box->parentWidget(),
                  box->windowFlags().testFlag(Qt::WindowStaysOnTopHint),
                  QApplication::activeWindow() == box};
        // Pressed must be one of the buttons the flags produced, because button() returns null for
        // a button the box lacks.
        box->button(button)->click();
    });
    answerer.start(10);
    return platform::qt::ShowMessageBox(text, "Caption", flags, style);
}

// Each row pairs platform flags with the Qt icon and button set they must give, the button pressed
// and the platform answer expected. For example, MB_YESNO | MB_ICONQUESTION with No pressed gives
// Question, Yes|No and IDNO.
void TQtMessageBoxTest::flagsGiveIconsButtonsAndAnswers_data() {
    QTest::addColumn<uint>("flags");
    QTest::addColumn<int>("icon");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("pressed");
    QTest::addColumn<int>("answer");
    using B = QMessageBox;
    QTest::newRow("OK, no icon") << uint(platform::MB_OK) << int(B::NoIcon) << int(B::Ok) << int(B::Ok)
                                 << platform::IDOK;
    QTest::newRow("error") << uint(platform::MB_OK | platform::MB_ICONERROR) << int(B::Critical) << int(B::Ok)
                           << int(B::Ok) << platform::IDOK;
    QTest::newRow("warning") << uint(platform::MB_OK | platform::MB_ICONWARNING) << int(B::Warning)
                             << int(B::Ok) << int(B::Ok) << platform::IDOK;
    QTest::newRow("information") << uint(platform::MB_OK | platform::MB_ICONINFORMATION)
                                 << int(B::Information) << int(B::Ok) << int(B::Ok) << platform::IDOK;
    QTest::newRow("question, Yes") << uint(platform::MB_YESNO | platform::MB_ICONQUESTION) << int(B::Question)
                                   << int(B::Yes | B::No) << int(B::Yes) << platform::IDYES;
    QTest::newRow("question, No") << uint(platform::MB_YESNO | platform::MB_ICONQUESTION) << int(B::Question)
                                  << int(B::Yes | B::No) << int(B::No) << platform::IDNO;
    QTest::newRow("OK or Cancel, Cancel") << uint(platform::MB_OKCANCEL) << int(B::NoIcon)
                                          << int(B::Ok | B::Cancel) << int(B::Cancel) << platform::IDCANCEL;
    QTest::newRow("OK or Cancel, OK") << uint(platform::MB_OKCANCEL) << int(B::NoIcon)
                                      << int(B::Ok | B::Cancel) << int(B::Ok) << platform::IDOK;
}

void TQtMessageBoxTest::flagsGiveIconsButtonsAndAnswers() {
    QFETCH(uint, flags);
    QFETCH(int, icon);
    QFETCH(int, buttons);
    QFETCH(int, pressed);
    QFETCH(int, answer);
    // Names, paths and a server's words are shown as they are, never as markup.
    const std::string text = "<b>C:\\Foo</b> & <a href=\"x\">y</a>\nline two";
    // An empty style asks for no owner and no stay-on-top, which the last two checks confirm.
    QCOMPARE(ShowAndAnswer(text, flags, {}, static_cast<QMessageBox::StandardButton>(pressed)), answer);
    QCOMPARE(FShown.Title, QStringLiteral("Caption"));
    QCOMPARE(FShown.Text, QString::fromStdString(text));
    // The text holds tags, an ampersand and a newline. A verbatim match together with PlainText
    // shows none of it was read as markup.
    QCOMPARE(FShown.Format, Qt::PlainText);
    QCOMPARE(int(FShown.Icon), icon);
    QCOMPARE(int(FShown.Buttons), buttons);
    QCOMPARE(FShown.Owner, nullptr);
    QVERIFY(!FShown.StaysOnTop);
}

void TQtMessageBoxTest::theBoxIsOwnedAndStaysAboveWhenAsked() {
    QWidget owner;
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    // The owner is asked when the box opens, not when the style is made.
    QWidget* current = nullptr;
    // The owner getter reads current, which is still null here and is set only afterwards. A box
    // owned by &owner therefore shows the getter ran when the box opened. True asks for the
    // stay-on-top hint.
    const platform::qt::TMessageBoxStyle style{[&] { return current; }, true};
    current = &owner;
    QCOMPARE(ShowAndAnswer("Updates completed!", platform::MB_OK, style, QMessageBox::Ok), platform::IDOK);
    QCOMPARE(FShown.Owner, &owner);
    QVERIFY(FShown.StaysOnTop);
    // Another window came up after the owner (a program just started): the box is still the one in front.
    QWidget later;
    later.show();
    later.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&later));
    QCOMPARE(ShowAndAnswer("Updates completed!", platform::MB_OK, style, QMessageBox::Ok), platform::IDOK);
    // Active shows the box took the focus away from the later window, not merely that the hint was
    // set.
    QVERIFY(FShown.Active);
}

void TQtMessageBoxTest::installedBoxesAnswerPlatformMessageBox() {
    QWidget owner;
    // Installed boxes make platform::MessageBox show Qt boxes with this style, whose owner getter
    // points into this stack frame.
    platform::qt::InstallMessageBoxes({[&]() -> QWidget* { return &owner; }, false});
    QTimer answerer;
    QWidget* shownOwner = nullptr;
    // Never stopped. It acts only while a modal QMessageBox is active and ends with the slot.
    connect(&answerer, &QTimer::timeout, this, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shownOwner = box->parentWidget();
            box->button(QMessageBox::No)->click();
        }
    });
    answerer.start(10);
    const int answer = platform::MessageBox("Question", "Korvane", platform::MB_YESNO);
    // Removed before the checks, because a failing QCOMPARE returns at once and would leave the
    // handler installed with a getter to a dead owner.
    platform::qt::RemoveMessageBoxes();
    QCOMPARE(answer, platform::IDNO);
    QCOMPARE(shownOwner, &owner);
}

QTEST_MAIN(TQtMessageBoxTest)
#include "qtMessageBoxTest.moc"
