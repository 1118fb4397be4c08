/*
 * Shows the BeginPrompt question in an ownerless message box and maps the answer to an outcome
 * through ClassifyPromptAnswer, which needs no box to be tested.
 */
#include "launcher/BeginPrompt.h"

#include <windows.h>

EPromptOutcome AskBeginPrompt(const CWideString& prompt, const CWideString& title)
{
    return ClassifyPromptAnswer(
        ::MessageBoxW(/*hWnd=*/nullptr, prompt, title, MB_YESNO | MB_ICONQUESTION));
}

EPromptOutcome ClassifyPromptAnswer(int answer)
{
    if (answer == IDYES)
        return EPromptOutcome::Proceed;
    if (answer == IDNO || answer == IDCANCEL)
        return EPromptOutcome::Declined;
    return EPromptOutcome::NotShown;
}
