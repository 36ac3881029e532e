// Whether the program directory's copy of a manifest file can be left alone.
#pragma once

#include "../../PatchManifest/UpToDate.h"

// The up-to-date check for the entry's file in the program directory.
bool IsFileUpToDate(const ManifestEntry& entry);
