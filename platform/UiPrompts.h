// Message boxes, beeps and ending the process, as one replaceable service. Drivers and engines
// call it from any thread; the window side installs an implementation that runs the box on the
// GUI thread, tests install a recorder with scripted answers.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qm {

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
    int defaultAnswer = IDOK;
    bool hasCheckBox = false;
    std::string checkBoxCaption;
    bool checkBoxChecked = false;
};

struct PromptAnswer {
    int code = IDOK;
    bool checkBoxChecked = false;
};

class IUiPrompts {
public:
    virtual ~IUiPrompts() = default;
    virtual PromptAnswer ShowMessage(const PromptRequest& request) = 0;
    virtual void Beep() = 0;
    [[noreturn]] virtual void Terminate(int exitCode) = 0;
};

// Headless default: caption and text to stderr, answers the default button.
class HeadlessPrompts : public IUiPrompts {
public:
    PromptAnswer ShowMessage(const PromptRequest& request) override;
    void Beep() override;
    [[noreturn]] void Terminate(int exitCode) override;
};

// Test recorder: records every request and beep, answers from a script, else the default.
class RecordingPrompts : public IUiPrompts {
public:
    PromptAnswer ShowMessage(const PromptRequest& request) override;
    void Beep() override;
    [[noreturn]] void Terminate(int exitCode) override;

    void ScriptAnswer(PromptAnswer answer);
    std::vector<PromptRequest> Requests() const;
    int BeepCount() const;

private:
    mutable std::mutex m_mutex;
    std::vector<PromptRequest> m_requests;  // guarded by m_mutex
    std::vector<PromptAnswer> m_script;     // guarded by m_mutex; answered front first
    int m_beeps = 0;                        // guarded by m_mutex
};

// The implementation in force (the headless default until one is installed).
IUiPrompts& Prompts();
// Installs an implementation; the caller keeps it alive until it is replaced. nullptr restores
// the headless default. Returns the previous one.
IUiPrompts* InstallPrompts(IUiPrompts* prompts);

// Convenience for the common call: text, caption, icon, standard buttons.
int ShowMessage(const std::string& text, const std::string& caption, PromptIcon icon,
                PromptButtons buttons = PromptButtons::Ok, int defaultAnswer = IDOK);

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
