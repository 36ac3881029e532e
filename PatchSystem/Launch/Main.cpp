// The one application object, made from the fixed settings before the framework's entry point runs.
#include "EndpointSettings.h"
#include "LaunchApp.h"
#include "PublisherKeys.h"

CLaunchApp theApp(CPatchServer(PATCH_SERVER_HOST, PATCH_SERVER_PORT), PUBLISHER_KEYS);
