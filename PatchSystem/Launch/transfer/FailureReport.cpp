// Reporting a download failure.
#include "FailureReport.h"

#include "../../Framework/MessageBox.h"
#include "../../Framework/System.h"

namespace {
// The report texts are 255-unit buffers, terminator included.
std::u16string Cut(std::u16string text)
{
    // 254 units and the terminator fill the 255.
    if (text.size() > 254)
        text.resize(254);
    return text;
}
} // namespace

void ReportFailure(const fw::CException& failure, const std::u16string& what)
{
    // The class name and `what` are joined before the cut, so the limit holds for the caption as a
    // whole.
    const std::u16string className = fw::AnsiToText(failure.GetRuntimeClassName());
    fw::ShowMessageBox(Cut(failure.GetErrorMessage()), Cut(className + what), fw::BoxIcon::None);
}

// Unlike ReportFailure, passes on the text alone, without class name or caption.
void ShowFileFailure(const fw::CFileException& failure)
{
    std::u16string text = failure.GetErrorMessage();
    if (text.size() > 1023)
        text.resize(1023);
    fw::FrameworkMessageBox(text);
}
