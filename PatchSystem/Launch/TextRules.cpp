// Text rules of the hand-off.
#include "TextRules.h"

// Replaces in place from left to right; an empty `from` must return early, since it would be found
// at every position without end.
std::u16string ReplaceAll(std::u16string& text, const std::u16string& from, const std::u16string& to)
{
    if (from.empty())
        return text;
    size_t position = 0;
    while ((position = text.find(from, position)) != std::u16string::npos) {
        text.replace(position, from.size(), to);
        position += to.size();
    }
    return text;
}

