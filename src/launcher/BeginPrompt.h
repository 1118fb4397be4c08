// The optional Yes/No question of the configuration block, asked before anything is extracted.
#pragma once

#include "platform/WideString.h"

// What an answer of the "BeginPrompt" question means for the run.
enum class EPromptOutcome { Proceed, Declined, NotShown };

// Asks `prompt` under `title` (MB_YESNO with the question icon, no owner) and classifies the
// answer with ClassifyPromptAnswer. Main thread only.
EPromptOutcome AskBeginPrompt(const CWideString& prompt, const CWideString& title);

// IDYES proceeds; IDNO and IDCANCEL (the box closed) decline; anything else (0 when MessageBoxW
// failed, -1 as Wine answers without a display) says the question never reached anyone.
EPromptOutcome ClassifyPromptAnswer(int answer);
