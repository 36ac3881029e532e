// The up-to-date check in the program directory.
#include "ProgramFileUpToDate.h"

#include "../paths/Paths.h"

bool IsFileUpToDate(const ManifestEntry& entry)
{
    return IsFileUpToDate(entry, GetModuleDirectory());
}
