// The box that reports a failure caught during a download: the failure's own text, captioned
// with its run-time class name and what was being done.
#pragma once

#include "../../Framework/Exceptions.h"

#include <string>

// Shows `failure` in a plain system box (OK, no icon) with the caption "<class name><what>",
// for example "CInternetException : download list". Texts are cut to 254 units.
void ReportFailure(const fw::CException& failure, const std::u16string& what);
