// The one application object, made from the fixed settings before the framework's entry point runs.
#include "EndpointSettings.h"
#include "LaunchApp.h"
#include "ListSettings.h"
#include "ListKeys.h"
#include "ServerAuthority.h"

CLaunchApp theApp(CPatchServer(PATCH_SERVER_HOST, PATCH_SERVER_PORT, {}, {PATCH_SERVER_HTTPS, PATCH_SERVER_CA}),
                  ListKeys{{RELEASE_KEYS.begin(), RELEASE_KEYS.end()}, RELEASE_THRESHOLD,
                           {REFRESH_KEYS.begin(), REFRESH_KEYS.end()}, std::nullopt},
                  ListPolicy{PATCH_CHANNEL, PATCH_MIN_LIST_VERSION, PATCH_MIN_KEYSET_VERSION, PRODUCT_NAME, LOG_KEY,
                             {WITNESS_KEYS.begin(), WITNESS_KEYS.end()}, WITNESS_THRESHOLD, PATCH_LOG_PATH},
                  RootKeys{{ROOT_KEYS.begin(), ROOT_KEYS.end()}, ROOT_THRESHOLD});
