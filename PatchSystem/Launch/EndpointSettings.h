// The patch server endpoint, fixed when the launcher is built (the PATCH_SERVER_HOST,
// PATCH_SERVER_PORT and PATCH_SERVER_SCHEME cache settings). Included only where the application
// object is made.
#pragma once

#include <cstdint>

#ifndef LAUNCH_PATCH_SERVER_HOST
#error "LAUNCH_PATCH_SERVER_HOST must be defined by the build (the PATCH_SERVER_HOST cache setting)"
#endif
#ifndef LAUNCH_PATCH_SERVER_PORT
#error "LAUNCH_PATCH_SERVER_PORT must be defined by the build (the PATCH_SERVER_PORT cache setting)"
#endif

inline constexpr char16_t PATCH_SERVER_HOST[] = u"" LAUNCH_PATCH_SERVER_HOST;
inline constexpr int32_t PATCH_SERVER_PORT = LAUNCH_PATCH_SERVER_PORT;
#ifndef LAUNCH_PATCH_SERVER_HTTPS
#error "LAUNCH_PATCH_SERVER_HTTPS must be defined by the build (the PATCH_SERVER_SCHEME cache setting)"
#endif
inline constexpr bool PATCH_SERVER_HTTPS = LAUNCH_PATCH_SERVER_HTTPS;

static_assert(sizeof(PATCH_SERVER_HOST) / sizeof(char16_t) <= 256, "the patch server's host holds at most 255 units");
