// The launcher's fixed settings and names. Everything here is decided when the program is built;
// nothing is read at run time.
#pragma once

#include "../PatchManifest/EntryName.h" // PATCHER_FILE_NAME

#include <cstdint>

// The patch server's host and port are in EndpointSettings.h, compiled into each launcher.

// Object paths on the patch server and local names.
inline constexpr char16_t MANIFEST_PATH[] = u"/f_windows/client/list.bin";
inline constexpr char16_t PATCHER_REMOTE_PATH[] = u"/f_windows/client/Patch.exe";

// Agent texts sent as the HTTP user agent.
inline constexpr char16_t SESSION_AGENT[] = u"ORVELLO PATCH";
inline constexpr char16_t SIZE_QUERY_AGENT[] = u"getFileSize";

// The single-instance marker's name and the caption of the "Unknown Error" box: the same value,
// two settings.
inline constexpr char16_t INSTANCE_NAME[] = u"ORVELLO";
inline constexpr char16_t ERROR_CAPTION[] = u"ORVELLO";

// Removed from the command line before it is handed to the patcher.
inline constexpr char16_t LINK_SCHEME_PREFIX[] = u"qx-launcher://";

// Limits of every transfer session's requests.
inline constexpr uint32_t CONNECT_RETRIES = 3;
inline constexpr uint32_t CONNECT_TIMEOUT_MS = 5000;
inline constexpr uint32_t SEND_TIMEOUT_MS = 5000;
inline constexpr uint32_t RECEIVE_TIMEOUT_MS = 50000;

// The most that is held of a manifest before anything in it is checked (the PATCH_MANIFEST_MAX_BYTES
// build setting; a signed list's signatures are inside it). A longer body is a failure.
#ifndef LAUNCH_MANIFEST_MAX_BYTES
#error "LAUNCH_MANIFEST_MAX_BYTES must be defined by the build (the PATCH_MANIFEST_MAX_BYTES cache setting)"
#endif
inline constexpr uint32_t MANIFEST_MAX_BYTES = LAUNCH_MANIFEST_MAX_BYTES;
static_assert(MANIFEST_MAX_BYTES >= 8 && MANIFEST_MAX_BYTES <= 0xfffffffeu, "a manifest bound of 8 bytes to 4 GiB - 2");

// How long a server may take, whatever it sends: the list (its size query and its download) must
// have arrived within the list deadline, every tile of a proof that the log grew within the log
// deadline, and a file's download fails once its average over any minute falls below the floor
// (the PATCH_LIST_DEADLINE_SECONDS, PATCH_LOG_DEADLINE_SECONDS and PATCH_DOWNLOAD_FLOOR build settings).
#if !defined(LAUNCH_LIST_DEADLINE_SECONDS) || !defined(LAUNCH_LOG_DEADLINE_SECONDS) || !defined(LAUNCH_DOWNLOAD_FLOOR)
#error "the transfer deadlines and floor must be defined by the build (PATCH_LIST_DEADLINE_SECONDS, PATCH_LOG_DEADLINE_SECONDS, PATCH_DOWNLOAD_FLOOR)"
#endif
inline constexpr uint32_t LIST_DEADLINE_MS = LAUNCH_LIST_DEADLINE_SECONDS * 1000u;
inline constexpr uint32_t LOG_DEADLINE_MS = LAUNCH_LOG_DEADLINE_SECONDS * 1000u;
inline constexpr uint32_t DOWNLOAD_FLOOR_BYTES_PER_SECOND = LAUNCH_DOWNLOAD_FLOOR;
inline constexpr uint32_t DOWNLOAD_FLOOR_WINDOW_MS = 60000;
