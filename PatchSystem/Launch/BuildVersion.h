// The version the programs show, with the publisher's build label: "1.1.0" or "1.1.0 (label)".
#pragma once

// The build's generated Version.h says it once, in this one small file: whatever includes it is
// compiled anew in each build folder.
const char* BuildVersionText();
