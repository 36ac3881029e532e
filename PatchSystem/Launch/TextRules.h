// Text rules of the hand-off: removal of the link scheme prefix, and recognising the patcher's
// manifest entry.
#pragma once

#include "../PatchManifest/EntryName.h" // IsPatcherName

#include <string>

// Replaces every occurrence of `from` in `text` by `to`, changing `text`, and returns a copy of the
// result. The search resumes just behind each inserted `to`, so neither the inserted text nor
// anything before it is searched again. `from` must not be empty (nothing is replaced then).
std::u16string ReplaceAll(std::u16string& text, const std::u16string& from, const std::u16string& to);
