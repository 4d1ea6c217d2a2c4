// What the dialog tells the user about a generator run that made no clip:
// a Japanese sentence that says what went wrong and what to do, and the
// generator's own line as the detail.
#pragma once

#include <QString>

#include "platform.h"

struct FailureExplanation {
  QString text;    // what went wrong and what to do
  QString detail;  // the generator's line, or its exit status
};

// For a run that started and ended with a status other than 0.
FailureExplanation ExplainFailure(const ProcessResult& run);
