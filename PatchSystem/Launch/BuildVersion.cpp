/*
 * Keeps the generated version text behind a function, so callers need just its declaration.
 */
#include "BuildVersion.h"

#include "Version.h"

const char* BuildVersionText()
{
    return LAUNCH_VERSION_TEXT;
}
