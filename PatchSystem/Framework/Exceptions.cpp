// The texts of the framework's file failures. Portable code only.
#include "Exceptions.h"

#include "Path.h"

namespace fw {

std::u16string CFileException::GetErrorMessage() const
{
    // Indexed by the value of Cause, so the order and number of the texts must follow that enum.
    static const char16_t* const texts[] = {
        u"No error occurred.",
        u"An unknown error occurred while accessing %1.",
        u"%1 was not found.",
        u"%1 contains an incorrect path.",
        u"Could not open %1 because there are too many open files.",
        u"Access to %1 was denied.",
        u"An incorrect file handle was associated with %1.",
        u"Could not remove %1 because it is the current directory.",
        u"Could not create %1 because the directory is full.",
        u"Seek failed on %1",
        u"Encountered a hardware I/O error while accessing %1.",
        u"Encountered a sharing violation while accessing %1.",
        u"Encountered a locking violation while accessing %1.",
        u"Disk full while accessing %1.",
        u"Attempted to access %1 past its end.",
    };
    // A cause outside the enum's range, such as a cast integer, gets the generic text instead of
    // reading past the table.
    const size_t index = static_cast<size_t>(m_cause >= none && m_cause <= endOfFile ? m_cause : genericException);
    std::u16string text = texts[index];
    // Only the first %1 is replaced, so a path that itself holds %1 is left as it is.
    const size_t at = text.find(u"%1");
    if (at != std::u16string::npos)
        text.replace(at, 2, m_strFileName.empty() ? u"an unnamed file" : ShownPath(m_strFileName));
    return text;
}

} // namespace fw
