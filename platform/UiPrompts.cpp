/*
 * Sends message boxes, beeps and the end of the process to whichever implementation g_prompts
 * points at, or to a headless one while it is null. The free ShowMessage packs its arguments into
 * a request and hands it to Prompts(). Both implementations here take their unscripted answer from
 * DefaultAnswer, which picks among the codes ButtonAnswers lists.
 */
#include "platform/UiPrompts.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace qm {

namespace {

// Built on first use, so a prompt raised while other static objects are still being constructed
// finds it ready.
HeadlessPrompts& TheHeadlessPrompts()
{
    static HeadlessPrompts prompts;
    return prompts;
}

std::atomic<IUiPrompts*> g_prompts{nullptr};

// _Exit runs no destructors and need not flush, so the standard streams are flushed by hand, the
// C++ ones first because they may pass their text on to C streams. Text still buffered in an open
// TextFileWriter is lost.
[[noreturn]] void EndProcess(int exitCode)
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // _Exit, not exit: the caller may be a worker thread while other threads still use
    // objects that static destruction would free under them.
    std::_Exit(exitCode);
}

}  // namespace

std::vector<int> ButtonAnswers(const PromptRequest& request)
{
    switch (request.buttons) {
        case PromptButtons::Ok:
            return {IDOK};
        case PromptButtons::OkCancel:
            return {IDOK, IDCANCEL};
        case PromptButtons::YesNo:
            return {IDYES, IDNO};
        case PromptButtons::YesNoCancel:
            return {IDYES, IDNO, IDCANCEL};
        case PromptButtons::Custom: {
            static constexpr int kPlaces[] = {IDYES, IDNO, IDCANCEL};
            std::vector<int> answers;
            const std::size_t count = std::min<std::size_t>(request.customCaptions.size(), 3);
            for (std::size_t i = 0; i < count; ++i) {
                // The position decides the code, not the count of buttons: captions "Save", "" and
                // "Back" give IDYES and IDCANCEL.
                if (!request.customCaptions[i].empty()) {
                    answers.push_back(kPlaces[i]);
                }
            }
            // Keeps the list from being empty, which DefaultAnswer relies on when it takes the
            // front.
            if (answers.empty()) {
                answers.push_back(IDOK);
            }
            return answers;
        }
    }
    return {IDOK};
}

int DefaultAnswer(const PromptRequest& request)
{
    const std::vector<int> answers = ButtonAnswers(request);
    // A YesNo request whose defaultAnswer was left at IDOK has no such button, so the result is
    // IDYES.
    if (std::find(answers.begin(), answers.end(), request.defaultAnswer) != answers.end()) {
        return request.defaultAnswer;
    }
    return answers.front();
}

PromptAnswer HeadlessPrompts::ShowMessage(const PromptRequest& request)
{
    // One write per box, so boxes from several threads do not interleave.
    std::string text = "[" + request.caption + "] " + request.text;
    if (text.empty() || text.back() != '\n') {
        text += '\n';
    }
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    return PromptAnswer{DefaultAnswer(request), request.checkBoxChecked};
}

void HeadlessPrompts::Beep(const BeepRequest&) {}

void HeadlessPrompts::Terminate(int exitCode)
{
    EndProcess(exitCode);
}

PromptAnswer RecordingPrompts::ShowMessage(const PromptRequest& request)
{
    std::lock_guard lock(m_mutex);
    m_requests.push_back(request);
    // A scripted answer is returned as it stands, without a check that the request has that
    // button. One lock covers recording and answering, so answers are used up in the order of the
    // requests.
    if (!m_script.empty()) {
        const PromptAnswer answer = m_script.front();
        m_script.pop_front();
        return answer;
    }
    return PromptAnswer{DefaultAnswer(request), request.checkBoxChecked};
}

void RecordingPrompts::Beep(const BeepRequest& beep)
{
    std::lock_guard lock(m_mutex);
    m_beeps.push_back(beep);
}

void RecordingPrompts::Terminate(int exitCode)
{
    EndProcess(exitCode);
}

void RecordingPrompts::ScriptAnswer(PromptAnswer answer)
{
    std::lock_guard lock(m_mutex);
    m_script.push_back(answer);
}

std::vector<PromptRequest> RecordingPrompts::Requests() const
{
    // The copy is made under the lock, so the caller can walk through it while other threads go on
    // recording.
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<BeepRequest> RecordingPrompts::Beeps() const
{
    std::lock_guard lock(m_mutex);
    return m_beeps;
}

int RecordingPrompts::BeepCount() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_beeps.size());
}

void RecordingPrompts::Clear()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
    m_script.clear();
    m_beeps.clear();
}

IUiPrompts& Prompts()
{
    // Acquire pairs with the exchange in InstallPrompts, so a thread that sees the new pointer
    // also sees the object as it was set up before.
    IUiPrompts* prompts = g_prompts.load(std::memory_order_acquire);
    return prompts != nullptr ? *prompts : TheHeadlessPrompts();
}

IUiPrompts* InstallPrompts(IUiPrompts* prompts)
{
    // Swapping in one step loses no pointer between two installers. The result is null if the
    // headless default was in force, and passing that null back restores it.
    return g_prompts.exchange(prompts, std::memory_order_acq_rel);
}

int ShowMessage(const std::string& text, const std::string& caption, PromptIcon icon,
                PromptButtons buttons, int defaultAnswer)
{
    PromptRequest request;
    request.text = text;
    request.caption = caption;
    request.icon = icon;
    request.buttons = buttons;
    request.defaultAnswer = defaultAnswer;
    return Prompts().ShowMessage(request).code;
}

void ShowErrorBox(const std::string& text)
{
    ShowMessage(text, "Error", PromptIcon::Error);
}

}  // namespace qm
