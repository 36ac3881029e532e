// Text rules of the hand-off.
#include "TextRules.h"

#include "Settings.h"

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

bool IsPatcherName(const std::u16string& name)
{
    const std::u16string_view patcher = PATCHER_FILE_NAME;
    if (name.size() != patcher.size())
        return false;
    const auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c; };
    for (size_t i = 0; i < name.size(); ++i)
        if (fold(name[i]) != fold(patcher[i]))
            return false;
    return true;
}
