/*
 * Turns prompt requests into modal message boxes and carries the answers back to the calling
 * thread. ShowMessage picks the calling thread's gate, or the application's when none is set, and
 * runs ShowOnUi through RunOnUi. ShowOnUi builds the box, runs it and reads the result with
 * AnswerOf. The answer code travels as a property on each button, so building and reading agree on
 * nothing but that property name. Without a window side the request goes to the headless prompts
 * instead.
 */
#include "app/shell/QtPrompts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "app/shared/UiText.h"

namespace qm {
namespace {

constexpr const char* kAnswerProperty = "qmAnswer";

// Null on a thread with no ScopedPromptGate alive; ShowMessage then falls back to the
// application's gate.
thread_local std::shared_ptr<UiCallGate> t_threadGate;

QMessageBox::Icon ToQtIcon(PromptIcon icon)
{
    switch (icon) {
    case PromptIcon::Error:
        return QMessageBox::Critical;
    case PromptIcon::Warning:
        return QMessageBox::Warning;
    case PromptIcon::Information:
        return QMessageBox::Information;
    case PromptIcon::Question:
        return QMessageBox::Question;
    case PromptIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

std::string ButtonCaption(const PromptRequest& request, int answer)
{
    // The custom captions are held in the order Yes (0), No (1), anything else (2), so Cancel
    // shows the third one. OK keeps its fixed caption even in a custom box.
    if (request.buttons == PromptButtons::Custom && answer != IDOK) {
        const std::size_t place = answer == IDYES ? 0 : answer == IDNO ? 1 : 2;
        return request.customCaptions[place];
    }
    switch (answer) {
    case IDOK:
        return "OK";
    case IDCANCEL:
        return "Cancel";
    case IDYES:
        return "&Yes";
    default:
        return "&No";
    }
}

// Keeps Escape and the close box from ending a box that has no button for them; the message
// box would otherwise pick one of its own.
class NoEscapeFilter : public QObject {
public:
    using QObject::QObject;

protected:
    // Returning true stops the event before the box sees it. The close event is also ignored,
    // which refuses the request.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close) {
            event->ignore();
            return true;
        }
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

// Serves both as the answer of a cancelled call and as the starting value in AnswerOf.
PromptAnswer DefaultOf(const PromptRequest& request)
{
    return PromptAnswer{DefaultAnswer(request), request.checkBoxChecked};
}

}  // namespace

std::unique_ptr<QMessageBox> BuildMessageBox(const PromptRequest& request, QWidget* parent)
{
    auto box = std::make_unique<QMessageBox>(request.ownerless ? nullptr : parent);
    if (request.ownerless) {
        box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    }
    box->setWindowTitle(ToUiText(request.caption));
    box->setTextFormat(Qt::PlainText);  // file names and device replies are not markup
    box->setText(ToUiText(request.text));
    box->setIcon(ToQtIcon(request.icon));

    const std::vector<int> answers = ButtonAnswers(request);
    const int defaultAnswer = DefaultAnswer(request);
    QAbstractButton* escape = nullptr;
    for (int answer : answers) {
        // One role for all, so that the box does not choose an escape button by role.
        QPushButton* button =
            box->addButton(ToUiText(ButtonCaption(request, answer)), QMessageBox::ActionRole);
        button->setProperty(kAnswerProperty, answer);
        if (answer == defaultAnswer) {
            box->setDefaultButton(button);
        }
        // Yes/No/Cancel gives Cancel as the escape button and a lone OK gives OK. Yes/No leaves it
        // null, and the filter below is installed.
        if (answer == IDCANCEL || (answer == IDOK && answers.size() == 1)) {
            escape = button;
        }
    }
    if (escape != nullptr) {
        box->setEscapeButton(escape);
    } else {
        // The box is the filter's parent and deletes it.
        box->installEventFilter(new NoEscapeFilter(box.get()));
    }
    if (request.hasCheckBox) {
        auto* check = new QCheckBox(ToUiText(request.checkBoxCaption));
        check->setChecked(request.checkBoxChecked);
        box->setCheckBox(check);
    }
    return box;
}

PromptAnswer AnswerOf(const QMessageBox& box, const PromptRequest& request)
{
    // Starts from the default because a box ended by done(0) has no clicked button. The check box
    // is read in either case, so its last state is kept without a click.
    PromptAnswer answer = DefaultOf(request);
    if (const QAbstractButton* clicked = box.clickedButton()) {
        const QVariant code = clicked->property(kAnswerProperty);
        if (code.isValid()) {
            answer.code = code.toInt();
        }
    }
    if (const QCheckBox* check = box.checkBox()) {
        answer.checkBoxChecked = check->isChecked();
    }
    return answer;
}

QtPrompts::QtPrompts() : m_appGate(UiCallGate::Make())
{
}

PromptAnswer QtPrompts::ShowMessage(const PromptRequest& request)
{
    const std::shared_ptr<UiCallGate> gate = t_threadGate ? t_threadGate : m_appGate;
    UiCallResult how = UiCallResult::Ran;
    // The lambda holds its own copies of the request and the gate: after a cancel the caller has
    // its default and may return while the box is still closing.
    const PromptAnswer answer = RunOnUi<PromptAnswer>(
        gate, [this, request, gate] { return ShowOnUi(request, gate); }, DefaultOf(request),
        &how);
    if (how == UiCallResult::NoWindowSide) {
        return m_headless.ShowMessage(request);
    }
    return answer;
}

PromptAnswer QtPrompts::ShowOnUi(const PromptRequest& request,
                                 const std::shared_ptr<UiCallGate>& gate)
{
    const std::unique_ptr<QMessageBox> box = BuildMessageBox(request, m_mainWindow.data());
    // A gate cancelled while the box is up (its document closes, the program ends) closes it;
    // the waiting caller has its default already.
    QTimer watch;
    // exec() runs its own event loop, so the timer keeps firing while the box is open. done(0)
    // ends that loop without a click. The references captured stay valid because exec() does not
    // return before the box ends.
    QObject::connect(&watch, &QTimer::timeout, box.get(), [&box, &gate] {
        if (gate->IsCancelled()) {
            box->done(0);
        }
    });
    watch.start(50);
    box->exec();
    watch.stop();
    return AnswerOf(*box, request);
}

void QtPrompts::Beep(const BeepRequest&)
{
    detail::PostToUi([] { QApplication::beep(); });
}

void QtPrompts::Terminate(int exitCode)
{
    m_headless.Terminate(exitCode);
}

// Keeps the gate that was set before, so scopes can nest. The object must be destroyed on the
// thread that made it, inner scopes first, since the destructor writes that thread's own variable.
ScopedPromptGate::ScopedPromptGate(std::shared_ptr<UiCallGate> gate)
    : m_previous(std::exchange(t_threadGate, std::move(gate)))
{
}

ScopedPromptGate::~ScopedPromptGate()
{
    t_threadGate = std::move(m_previous);
}

}  // namespace qm
