/*
 * Runs QtPrompts against real message boxes and checks the answers that come back. ShowMessage
 * blocks until its box is answered, so a test arms OnNextBox, whose timer fires inside the running
 * event loop, inspects the box and clicks. For a call from a worker thread the box still belongs
 * to the GUI thread, so the test keeps that thread's events going with WaitFor until the worker's
 * future is ready. Shutdown and a cancelled gate supply the default answer in place of a click.
 */
#include "app/shell/QtPrompts.h"
#include "app/shared/UiText.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <future>
#include <thread>

#include "tests/app/shared/Shots.h"
#include "tests/display/WaitFor.h"

namespace qm {
namespace {

QMessageBox* OpenBox()
{
    // A closed box can stay among the top-level widgets until it is deleted, so only a visible one
    // counts. Null means that none is open.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}

// Acts once on the next box that opens, from the GUI thread's event loop.
void OnNextBox(std::function<void(QMessageBox*)> act)
{
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act = std::move(act)] {
        if (QMessageBox* box = OpenBox()) {
            // Stopped before act runs, because act may process events and another tick would then
            // act on the box twice. The timer is inside its own signal here, so its deletion is
            // left to the event loop.
            timer->stop();
            timer->deleteLater();
            act(box);
        }
    });
    timer->start(10);
}

QStringList ButtonTexts(const QMessageBox* box)
{
    QStringList texts;
    for (QAbstractButton* b : box->buttons()) {
        texts << b->text();
    }
    return texts;
}

QAbstractButton* ButtonNamed(const QMessageBox* box, const QString& text)
{
    // The match is exact and includes the mnemonic, so Yes has to be asked for as "&Yes". The
    // result is null if no button has the text.
    for (QAbstractButton* b : box->buttons()) {
        if (b->text() == text) {
            return b;
        }
    }
    return nullptr;
}

void PressEscape(QWidget* box)
{
    // Sent straight to the box, so the key arrives even if the window system has not made the box
    // active.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(box, &press);
}

PromptRequest TemplateBox()
{
    PromptRequest r;
    r.text = "The test was created.";
    r.caption = "New Test";
    r.icon = PromptIcon::Question;
    r.buttons = PromptButtons::Custom;
    r.customCaptions = {"Start a New Test", "OK", "Save Template"};
    // Custom buttons answer by position, IDYES, IDNO and IDCANCEL from first to third. The default
    // IDNO therefore means the second button, "OK", whatever its caption says.
    r.defaultAnswer = IDNO;
    return r;
}

TEST(QtPrompts, CustomButtonsInOrderWithTheirDefaultAndAnswers)
{
    QtPrompts prompts;
    for (const auto& [click, answer] :
         {std::pair{"Save Template", IDCANCEL}, std::pair{"Start a New Test", IDYES},
          std::pair{"OK", IDNO}}) {
        QStringList seen;
        QString defaultText;
        OnNextBox([&, click = QString(click)](QMessageBox* box) {
            seen = ButtonTexts(box);
            defaultText = box->defaultButton() ? box->defaultButton()->text() : QString();
            test::SaveShot(*box, "qt_prompts_custom");
            ButtonNamed(box, click)->click();
        });
        EXPECT_EQ(prompts.ShowMessage(TemplateBox()).code, answer) << click;
        EXPECT_EQ(seen, (QStringList{"Start a New Test", "OK", "Save Template"}));
        EXPECT_EQ(defaultText, "OK");
    }
}

TEST(QtPrompts, PlainTextCaptionIconAndMainWindowParent)
{
    QtPrompts prompts;
    QMainWindow main;
    prompts.SetMainWindow(&main);
    PromptRequest r;
    // The literal is split after \xB0 because a hex escape takes every hex digit that follows it,
    // and the C would become part of the number.
    r.text = "a<b>c \xB0" "C";  // markup as typed, the degree sign of a file
    r.caption = "Error";
    r.icon = PromptIcon::Error;
    QString labelText;
    QWidget* parent = nullptr;
    // Starts as true, the opposite of what is expected, so the check passes only if the callback
    // really read the flag from the box.
    bool onTop = true;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    OnNextBox([&](QMessageBox* box) {
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (label->text().startsWith("a<")) {
                // A label that would interpret markup yields an empty string, which fails the
                // comparison below.
                labelText = label->textFormat() == Qt::PlainText ? label->text() : QString();
            }
        }
        parent = box->parentWidget();
        onTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        icon = box->icon();
        title = box->windowTitle();
        test::SaveShot(*box, "qt_prompts_error");
        box->buttons().front()->click();
    });
    EXPECT_EQ(prompts.ShowMessage(r).code, IDOK);
    EXPECT_EQ(labelText, QString::fromUtf8("a<b>c \u00B0C"));
    EXPECT_EQ(parent, &main);
    EXPECT_FALSE(onTop);
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(title, "Error");

    // An ownerless box gets no parent to keep it in front, so it carries the stay-on-top flag
    // instead.
    r.ownerless = true;
    OnNextBox([&](QMessageBox* box) {
        parent = box->parentWidget();
        onTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        box->buttons().front()->click();
    });
    prompts.ShowMessage(r);
    EXPECT_EQ(parent, nullptr);
    EXPECT_TRUE(onTop);
}

TEST(QtPrompts, EscapeAndCloseBoxAnswerCancelOrOkButNotYesNo)
{
    QtPrompts prompts;
    PromptRequest r;
    r.text = "?";
    r.buttons = PromptButtons::YesNoCancel;
    r.defaultAnswer = IDYES;
    OnNextBox([](QMessageBox* box) { PressEscape(box); });
    EXPECT_EQ(prompts.ShowMessage(r).code, IDCANCEL);

    r.buttons = PromptButtons::Ok;
    OnNextBox([](QMessageBox* box) { box->close(); });
    EXPECT_EQ(prompts.ShowMessage(r).code, IDOK);

    // Yes and No offer nothing that could stand for cancelling, so neither Escape nor closing may
    // end the box.
    r.buttons = PromptButtons::YesNo;
    r.defaultAnswer = IDNO;
    bool stayedOpen = false;
    OnNextBox([&](QMessageBox* box) {
        PressEscape(box);
        box->close();
        // Pending events are run first, so that a close that was only queued would have taken
        // effect before visibility is read.
        QCoreApplication::processEvents();
        stayedOpen = box->isVisible();
        ButtonNamed(box, "&Yes")->click();
    });
    EXPECT_EQ(prompts.ShowMessage(r).code, IDYES);
    EXPECT_TRUE(stayedOpen);
}

TEST(QtPrompts, CheckBoxStateComesBack)
{
    QtPrompts prompts;
    PromptRequest r;
    r.text = "Saved.";
    r.hasCheckBox = true;
    r.checkBoxCaption = "Do not show again";
    OnNextBox([](QMessageBox* box) {
        ASSERT_NE(box->checkBox(), nullptr);
        EXPECT_EQ(box->checkBox()->text(), "Do not show again");
        box->checkBox()->setChecked(true);
        box->buttons().front()->click();
    });
    const PromptAnswer a = prompts.ShowMessage(r);
    EXPECT_EQ(a.code, IDOK);
    EXPECT_TRUE(a.checkBoxChecked);
}

// The default is No, so IDYES can only come from a click on Yes, and an IDNO without a click shows
// that the default was used.
PromptRequest YesNoDefaultNo()
{
    PromptRequest r;
    r.text = "Continue?";
    r.buttons = PromptButtons::YesNo;
    r.defaultAnswer = IDNO;
    return r;
}

TEST(QtPrompts, WorkerBoxRunsOnTheGuiThreadAndWaitsForTheClick)
{
    QtPrompts prompts;
    const QThread* gui = QCoreApplication::instance()->thread();
    const QThread* shownOn = nullptr;
    OnNextBox([&](QMessageBox* box) {
        shownOn = box->thread();
        ButtonNamed(box, "&Yes")->click();
    });
    auto answer = std::async(std::launch::async, [&] { return prompts.ShowMessage(YesNoDefaultNo()); });
    // The GUI thread has to keep processing events here. Waiting in answer.get() straight away
    // would block it, the box could not open and the worker would wait for ever. A timeout of 0
    // only asks whether the result is ready.
    ASSERT_TRUE(test::WaitFor([&] {
        return answer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    }));
    EXPECT_EQ(answer.get().code, IDYES);
    EXPECT_EQ(shownOn, gui);
}

TEST(QtPrompts, ShutdownAnswersAWaitingWorkerWithTheDefaultAndClosesTheBox)
{
    QtPrompts prompts;
    // The box runs its own event loop inside the wait below; the cancel comes from within it.
    OnNextBox([&](QMessageBox*) { prompts.Shutdown(); });
    auto answer = std::async(std::launch::async, [&] { return prompts.ShowMessage(YesNoDefaultNo()); });
    ASSERT_TRUE(test::WaitFor([&] {
        return answer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    }));
    EXPECT_EQ(answer.get().code, IDNO);
    EXPECT_TRUE(test::WaitFor([] { return OpenBox() == nullptr; }));
    // Later boxes answer at once, without showing.
    EXPECT_EQ(std::async(std::launch::async, [&] { return prompts.ShowMessage(YesNoDefaultNo()); })
                  .get()
                  .code,
              IDNO);
}

TEST(QtPrompts, CancellingADocumentGateAnswersOnlyItsBoxes)
{
    QtPrompts prompts;
    const auto document = UiCallGate::Make();
    auto answer = std::async(std::launch::async, [&] {
        // Created inside the worker, as the gate applies to prompts asked by this thread while the
        // object lives.
        ScopedPromptGate scoped(document);
        return prompts.ShowMessage(YesNoDefaultNo());
    });
    OnNextBox([&](QMessageBox*) { document->Cancel(); });
    ASSERT_TRUE(test::WaitFor([&] {
        return answer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    }));
    EXPECT_EQ(answer.get().code, IDNO);
    // The cancelled box has to be gone before the next callback is armed, or OpenBox could find it
    // and click the wrong one.
    ASSERT_TRUE(test::WaitFor([] { return OpenBox() == nullptr; }));

    // A thread without the document's gate still gets its box.
    OnNextBox([](QMessageBox* box) { ButtonNamed(box, "&Yes")->click(); });
    auto other = std::async(std::launch::async, [&] { return prompts.ShowMessage(YesNoDefaultNo()); });
    ASSERT_TRUE(test::WaitFor([&] {
        return other.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    }));
    EXPECT_EQ(other.get().code, IDYES);
}

TEST(UiText, Utf8PassesAndSingleByteTextIsWindows1252)
{
    // C2 B0 is the degree sign in UTF-8, so the text is decoded as it is. In the next line B0
    // stands alone, which is not valid UTF-8, so the bytes are read as Windows-1252, where 80 is
    // the euro sign.
    EXPECT_EQ(ToUiText("25 \xC2\xB0" "C"), QString::fromUtf8("25 \u00B0C"));
    EXPECT_EQ(ToUiText("25 \xB0" "C \x80"), QString::fromUtf8("25 \u00B0C \u20AC"));
}

TEST(QtPromptsDeathTest, TerminateFromAWorkerEndsTheProcessWithItsCode)
{
    // The threadsafe style starts the test program anew for the child process instead of only
    // forking it, which matters once other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The GUI thread is blocked in join, so Terminate has to end the process from the worker
    // alone. If it returned, exit code 9 would be seen instead of 5.
    EXPECT_EXIT(
        {
            QtPrompts prompts;
            std::thread([&] { prompts.Terminate(5); }).join();
            std::exit(9);
        },
        ::testing::ExitedWithCode(5), "");
}

}  // namespace
}  // namespace qm
