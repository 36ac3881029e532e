// Strings from the table the program supplies. POSIX code only.
#include "../Resources.h"

namespace fw {

std::u16string LoadStringResource(unsigned id)
{
    for (const StringResource* entry = ApplicationStringTable(); entry && entry->text; ++entry)
        if (entry->id == id)
            return entry->text;
    return {};
}

} // namespace fw
