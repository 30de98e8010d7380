/*
 * Checks the prompt layer without showing a window. Request builds one error message that the
 * headless implementation prints to stderr and answers by itself, and that ButtonAnswers and
 * DefaultAnswer turn into button codes. The later tests put a RecordingPrompts in its place
 * through ScopedPrompts, after which Prompts() and the free ShowMessage function both reach the
 * recorder. The recorder is declared before its scope, so the scope ends first and never leaves a
 * destroyed object installed.
 */
#include "platform/UiPrompts.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

PromptRequest Request(PromptButtons buttons, int defaultAnswer)
{
    PromptRequest request;
    request.text = "Tolvex Arduino device not found.\nPlease check connections and try again.";
    request.caption = "Error";
    request.icon = PromptIcon::Error;
    request.buttons = buttons;
    request.defaultAnswer = defaultAnswer;
    return request;
}

TEST(HeadlessPrompts, PrintsAndAnswersTheDefaultButton)
{
    EXPECT_EQ(&Prompts(), &Prompts());  // the headless default is in force
    struct Case {
        PromptButtons buttons;
        int defaultAnswer;
        int expected;
    };
    const Case cases[] = {
        {PromptButtons::Ok, IDOK, IDOK},
        {PromptButtons::OkCancel, IDCANCEL, IDCANCEL},
        {PromptButtons::YesNo, IDNO, IDNO},
        {PromptButtons::YesNoCancel, IDCANCEL, IDCANCEL},
        {PromptButtons::YesNo, IDOK, IDYES},  // not a button of the box: the first one
    };
    for (const Case& c : cases) {
        PromptRequest request = Request(c.buttons, c.defaultAnswer);
        // A headless prompt has nobody to change the check box, so the state set here has to come
        // back in the answer.
        request.hasCheckBox = true;
        request.checkBoxChecked = true;
        ::testing::internal::CaptureStderr();
        const PromptAnswer answer = Prompts().ShowMessage(request);
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(answer.code, c.expected);
        EXPECT_TRUE(answer.checkBoxChecked);
        EXPECT_NE(printed.find("Error"), std::string::npos);
        EXPECT_NE(printed.find("Tolvex Arduino device not found."), std::string::npos);
    }
    Prompts().Beep();
}

TEST(PromptButtons, CustomCaptionsTakeTheYesNoCancelPlaces)
{
    PromptRequest request = Request(PromptButtons::Custom, IDOK);
    // The three places stand for Yes, No and Cancel. The empty caption removes the No button,
    // which leaves IDYES and IDCANCEL.
    request.customCaptions = {"Continue", "", "Stop"};
    EXPECT_EQ(ButtonAnswers(request), (std::vector<int>{IDYES, IDCANCEL}));
    // IDOK is not among the remaining answers, so the default falls back to the first of them.
    EXPECT_EQ(DefaultAnswer(request), IDYES);
    request.defaultAnswer = IDCANCEL;
    EXPECT_EQ(DefaultAnswer(request), IDCANCEL);
    // With no captions at all the box still needs one button, and that is OK.
    request.customCaptions.clear();
    EXPECT_EQ(ButtonAnswers(request), (std::vector<int>{IDOK}));
}

TEST(Prompts, InstallingReplacesAndRestores)
{
    IUiPrompts& headless = Prompts();
    {
        RecordingPrompts recorder;
        ScopedPrompts scope(recorder);
        EXPECT_EQ(&Prompts(), &recorder);
        EXPECT_EQ(ShowMessage("t", "c", PromptIcon::Question, PromptButtons::YesNo, IDNO), IDNO);
        // Without a script the recorder gave the request's default, IDNO. A scripted answer wins
        // over it, and both calls are recorded.
        recorder.ScriptAnswer(IDYES);
        EXPECT_EQ(ShowMessage("t", "c", PromptIcon::Question, PromptButtons::YesNo, IDNO), IDYES);
        EXPECT_EQ(recorder.Requests().size(), 2u);
        recorder.Clear();
        EXPECT_TRUE(recorder.Requests().empty());
    }
    EXPECT_EQ(&Prompts(), &headless);
}

TEST(PromptsDeathTest, TerminateEndsTheProcessWithItsCode)
{
    // The threadsafe style runs the test binary again for each death statement, so the child does
    // not inherit a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(Prompts().Terminate(3), ::testing::ExitedWithCode(3), "");
    RecordingPrompts recorder;
    ScopedPrompts scope(recorder);
    // A recorder does not swallow Terminate: the process still ends, with the code passed in.
    EXPECT_EXIT(Prompts().Terminate(5), ::testing::ExitedWithCode(5), "");
}

}  // namespace
}  // namespace qm
