// The boxes that report a failure during a download: a caught transfer failure, with its own text
// captioned with its run-time class name and what was being done; and a local file's failure.
#pragma once

#include "../../Framework/Exceptions.h"

#include <string>

// Shows `failure` in a plain system box (OK, no icon) with the caption "<class name><what>",
// for example "CInternetException : download list". Texts are cut to 254 units.
void ReportFailure(const fw::CException& failure, const std::u16string& what);

// Shows a local file's failure in the framework's box: its text, cut to 1,023 units.
void ShowFileFailure(const fw::CFileException& failure);
