// Checking manifest names before they reach the file system.
#include "EntryName.h"

#include <array>
#include <string_view>

namespace {

// Vets a manifest name component by component before it is joined to a directory, and recognises
// the patcher's own name. Device names and the patcher's name are compared through this ASCII-only
// folding, so the outcome does not depend on a locale. JoinPath checks nothing itself, so
// IsSafeEntryName has to come first for a name from the network.
char16_t FoldAscii(char16_t c)
{
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - (u'a' - u'A')) : c;
}

bool IsReservedDeviceName(std::u16string component)
{
    // The device is the part before the first dot, with trailing blanks and dots ignored.
    component = component.substr(0, component.find(u'.'));
    while (!component.empty() && (component.back() == u' ' || component.back() == u'.'))
        component.pop_back();
    for (char16_t& c : component)
        c = FoldAscii(c);
    static const std::array<std::u16string, 4> plain = {u"CON", u"PRN", u"AUX", u"NUL"};
    for (const auto& device : plain)
        if (component == device)
            return true;
    // The length of 4 and the digit range keep names such as "COM0" and "COM10" out of the
    // reserved set.
    return component.size() == 4 && (component.rfind(u"COM", 0) == 0 || component.rfind(u"LPT", 0) == 0) &&
           component[3] >= u'1' && component[3] <= u'9';
}

} // namespace

bool IsSafeEntryName(const std::u16string& name)
{
    if (name.empty() || name.front() == u'/' || name.front() == u'\\' || name.find(u':') != std::u16string::npos ||
        name.find(u'\0') != std::u16string::npos)
        return false;
    size_t start = 0;
    // Both slashes separate components. With "data/nul.txt", "data" passes, then "nul.txt" is cut
    // to "nul", folded to "NUL" and refused. A trailing slash yields one last empty component,
    // which passes.
    while (start <= name.size()) {
        size_t end = name.find_first_of(u"/\\", start);
        if (end == std::u16string::npos)
            end = name.size();
        const std::u16string component = name.substr(start, end - start);
        if (component == u".." || IsReservedDeviceName(component))
            return false;
        start = end + 1;
    }
    return true;
}

std::u16string JoinPath(const std::u16string& directory, const std::u16string& name)
{
    return directory + u"\\" + name;
}

bool IsPatcherName(const std::u16string& name)
{
    const std::u16string_view patcher = PATCHER_FILE_NAME;
    // Equal lengths are required first, as the loop indexes both names with the same `i`.
    if (name.size() != patcher.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (FoldAscii(name[i]) != FoldAscii(patcher[i]))
            return false;
    return true;
}
