// Message boxes, beeps and ending the process, as one replaceable service. Drivers and engines
// call it from any thread; the window side installs an implementation that runs the box on the
// GUI thread, tests install a recorder with scripted answers.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace qm {

// The program's name, the caption of its own message boxes.
inline constexpr const char* kProgramName = "Quellometer";

// Answer codes, as the callers compare them.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

enum class PromptIcon { None, Error, Warning, Information, Question };
enum class PromptButtons { Ok, OkCancel, YesNo, YesNoCancel, Custom };

struct PromptRequest {
    std::string text;
    std::string caption;
    PromptIcon icon = PromptIcon::None;
    PromptButtons buttons = PromptButtons::Ok;
    // With Custom: captions in the places of Yes, No and Cancel (empty = no such button);
    // the first custom button answers IDYES, the second IDNO, the third IDCANCEL.
    std::vector<std::string> customCaptions;
    // The answer code of the default button (IDOK, IDCANCEL, IDYES or IDNO).
    int defaultAnswer = IDOK;
    bool hasCheckBox = false;
    std::string checkBoxCaption;
    bool checkBoxChecked = false;
    // No owner window, kept above the others: boxes shown before or without the main window
    // (start-up failures, a process about to end).
    bool ownerless = false;
};

struct PromptAnswer {
    int code = IDOK;
    bool checkBoxChecked = false;
};

// One beep: a tone of the given pitch and length; 0 and 0 ask for the system's default sound.
struct BeepRequest {
    int frequencyHz = 0;
    int durationMs = 0;
};

// Every implementation is safe to call from any thread.
class IUiPrompts {
public:
    virtual ~IUiPrompts() = default;
    virtual PromptAnswer ShowMessage(const PromptRequest& request) = 0;
    virtual void Beep(const BeepRequest& beep) = 0;
    void Beep() { Beep(BeepRequest{}); }
    // Ends the process with the code. Standard streams are flushed; static objects are not
    // destroyed, so a call from a worker thread cannot free what other threads still use.
    [[noreturn]] virtual void Terminate(int exitCode) = 0;
};

// Headless default: caption and text to stderr, answers the default button.
class HeadlessPrompts : public IUiPrompts {
public:
    using IUiPrompts::Beep;
    PromptAnswer ShowMessage(const PromptRequest& request) override;
    void Beep(const BeepRequest& beep) override;
    [[noreturn]] void Terminate(int exitCode) override;
};

// Test recorder: records every request and beep, answers from a script (front first), else
// the request's default button with its check box state unchanged. Terminate still ends the
// process (tests of it are death tests).
class RecordingPrompts : public IUiPrompts {
public:
    using IUiPrompts::Beep;
    PromptAnswer ShowMessage(const PromptRequest& request) override;
    void Beep(const BeepRequest& beep) override;
    [[noreturn]] void Terminate(int exitCode) override;

    void ScriptAnswer(PromptAnswer answer);
    void ScriptAnswer(int code) { ScriptAnswer(PromptAnswer{code, false}); }
    std::vector<PromptRequest> Requests() const;
    std::vector<BeepRequest> Beeps() const;
    int BeepCount() const;
    void Clear();  // forgets requests, beeps and unused answers

private:
    mutable std::mutex m_mutex;
    std::vector<PromptRequest> m_requests;  // guarded by m_mutex
    std::deque<PromptAnswer> m_script;      // guarded by m_mutex
    std::vector<BeepRequest> m_beeps;       // guarded by m_mutex
};

// The answer codes of a request's buttons, in the order shown (Yes, No, Cancel places for
// custom captions; a custom request without captions shows OK).
std::vector<int> ButtonAnswers(const PromptRequest& request);
// The request's default answer when it names one of its buttons, else its first button's.
int DefaultAnswer(const PromptRequest& request);

// The implementation in force (the headless default until one is installed).
IUiPrompts& Prompts();
// Installs an implementation; the caller keeps it alive until it is replaced. nullptr restores
// the headless default. Returns the previous one.
IUiPrompts* InstallPrompts(IUiPrompts* prompts);

// Convenience for the common call: text, caption, icon, standard buttons.
int ShowMessage(const std::string& text, const std::string& caption, PromptIcon icon,
                PromptButtons buttons = PromptButtons::Ok, int defaultAnswer = IDOK);
// The drivers' "Error" box: the text with the error icon and OK.
void ShowErrorBox(const std::string& text);

// Installs a prompts implementation for one scope (tests).
class ScopedPrompts {
public:
    explicit ScopedPrompts(IUiPrompts& prompts) : m_previous(InstallPrompts(&prompts)) {}
    ~ScopedPrompts() { InstallPrompts(m_previous); }
    ScopedPrompts(const ScopedPrompts&) = delete;
    ScopedPrompts& operator=(const ScopedPrompts&) = delete;

private:
    IUiPrompts* m_previous;
};

}  // namespace qm
