// What a launcher built with publisher keys requires of a signed list beyond the signature, fixed
// when it is built (the PATCH_CHANNEL, PATCH_MIN_LIST_VERSION, PATCH_MIN_KEYSET_VERSION and
// LAUNCH_PRODUCT_NAME cache settings). Included only where the application object is made.
#pragma once

#include <cstdint>

#ifndef LAUNCH_PATCH_CHANNEL
#error "LAUNCH_PATCH_CHANNEL must be defined by the build (the PATCH_CHANNEL cache setting)"
#endif
#ifndef LAUNCH_MIN_LIST_VERSION
#error "LAUNCH_MIN_LIST_VERSION must be defined by the build (the PATCH_MIN_LIST_VERSION cache setting)"
#endif
#ifndef LAUNCH_MIN_KEYSET_VERSION
#error "LAUNCH_MIN_KEYSET_VERSION must be defined by the build (the PATCH_MIN_KEYSET_VERSION cache setting)"
#endif
#ifndef LAUNCH_LOG_PATH
#error "LAUNCH_LOG_PATH must be defined by the build (the PATCH_LOG_URL cache setting)"
#endif
#ifndef LAUNCH_PRODUCT
#error "LAUNCH_PRODUCT must be defined by the build (the LAUNCH_PRODUCT_NAME cache setting)"
#endif

inline constexpr char PATCH_CHANNEL[] = LAUNCH_PATCH_CHANNEL;
inline constexpr uint64_t PATCH_MIN_LIST_VERSION = LAUNCH_MIN_LIST_VERSION;
inline constexpr uint64_t PATCH_MIN_KEYSET_VERSION = LAUNCH_MIN_KEYSET_VERSION;
// Where the launcher remembers the lists it accepted (the product's registry key on Windows).
inline constexpr char16_t PRODUCT_NAME[] = u"" LAUNCH_PRODUCT;
// Where the release log's checkpoint and tiles are served on the patch server.
inline constexpr char16_t PATCH_LOG_PATH[] = u"" LAUNCH_LOG_PATH;
