// The up-to-date check in the program directory.
#include "ProgramFileUpToDate.h"

#include "../paths/Paths.h"

bool IsFileUpToDate(const ManifestEntry& entry, const fw::Sha256Digest* sha256)
{
    return IsFileUpToDate(entry, GetModuleDirectory(), sha256);
}
