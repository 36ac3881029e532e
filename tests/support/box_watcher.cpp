// Watches the desktop for message boxes as the player would see them, under Wine on a virtual
// display: writes each box's caption, text and icon as a JSON line to the log, optionally saves a
// picture of the first of the launcher's own boxes (a 24-bit BMP), and presses OK (again, with an
// "again" line, while the box is still there two seconds later). Runs until the stop file appears.
// It also follows the launcher's progress window: a JSON line with "progress" whenever its bar
// moves (caption, heading, detail, position, range), "closed" when it goes, a picture of it once
// the bar is half-way and no box covers it, and a press on its cancel button once the bar reaches
// the percentage written in CANCELFILE (the file is removed then).
//   box_watcher LOG STOPFILE [SCREENSHOT.bmp [PROGRESS.bmp CANCELFILE]]
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "window_probe.h"

namespace {

// A question to a window of the launcher, answered within two seconds or not at all: a thread of
// the launcher that is busy or stuck must never stop the watcher from pressing the next box.
bool Ask(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& answer)
{
    DWORD_PTR result = 0;
    if (!::SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG | SMTO_BLOCK, 2000, &result))
        return false;
    answer = static_cast<LRESULT>(result);
    return true;
}

// Icons of other processes cannot be compared by handle, so the icon is told by what the player
// sees: the exclamation mark stands on a yellow-orange triangle, which no other system icon has.
bool LooksLikeExclamation(HWND iconControl)
{
    RECT r;
    ::GetWindowRect(iconControl, &r);
    HDC screen = ::GetDC(nullptr);
    int yellow = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            const COLORREF c = ::GetPixel(screen, x, y);
            if (GetRValue(c) > 200 && GetGValue(c) > 100 && GetBValue(c) < 90)
                ++yellow;
        }
    ::ReleaseDC(nullptr, screen);
    return yellow > 40;
}

// The icon shown in the box: its static control holds one of the system's icons.
const char* IconOf(HWND box)
{
    for (HWND child = ::GetWindow(box, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        if ((::GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON)
            continue;
        LRESULT icon = 0;
        if (!Ask(child, STM_GETICON, 0, 0, icon) || !icon)
            continue;
        return LooksLikeExclamation(child) ? "exclamation" : "other";
    }
    return "none";
}

struct Watch {
    FILE* log;
    const wchar_t* screenshot;
    bool pictured = false;
    std::map<HWND, DWORD> handled; // each box written down, and when its OK was last pressed
    const wchar_t* progressShot = nullptr;
    const wchar_t* cancelFile = nullptr;
    HWND progress = nullptr; // the progress window being followed
    LRESULT lastPosition = -1;
    bool progressPictured = false;
};

// A message box: a shown dialog with the box's text control.
bool IsBox(HWND window)
{
    wchar_t className[64] = {};
    ::GetClassNameW(window, className, 64);
    return std::wstring(className) == L"#32770" && ::IsWindowVisible(window) && ::GetDlgItem(window, 0xFFFF);
}

BOOL CALLBACK FindBox(HWND window, LPARAM found)
{
    if (!IsBox(window))
        return TRUE;
    *reinterpret_cast<bool*>(found) = true;
    return FALSE;
}

bool AnyBoxShown()
{
    bool found = false;
    ::EnumWindows(FindBox, reinterpret_cast<LPARAM>(&found));
    return found;
}

// Follows the progress window: its texts and bar, a picture half-way, and Cancel when asked.
void FollowProgress(HWND window, Watch& watch)
{
    if (watch.progress != window) {
        watch.progress = window;
        watch.lastPosition = -1;
    }
    // The window lives in another process and is destroyed there while this one reads it: a
    // sample counts only when every control was there before the reads and still is after them.
    const HWND heading = ::GetDlgItem(window, 100), bar = ::GetDlgItem(window, 101);
    const HWND detail = ::GetDlgItem(window, 102), button = ::GetDlgItem(window, 103);
    const auto whole = [&] {
        return ::IsWindowVisible(window) && ::IsWindow(heading) && ::IsWindow(bar) && ::IsWindow(detail) &&
               ::IsWindow(button);
    };
    if (!heading || !bar || !detail || !button || !whole())
        return;
    LRESULT position = 0, range = 0;
    if (!Ask(bar, PBM_GETPOS, 0, 0, position) || !Ask(bar, PBM_GETRANGE, FALSE, 0, range))
        return;
    const std::wstring caption = Text(window), headingText = Text(heading), detailText = Text(detail);
    const std::wstring buttonText = Text(button);
    if (!whole())
        return;
    if (position != watch.lastPosition) {
        watch.lastPosition = position;
        std::fprintf(watch.log,
                     "{\"progress\": true, \"caption\": %s, \"heading\": %s, \"detail\": %s, \"button\": %s, "
                     "\"position\": %d, \"range\": %d, \"tick\": %lu}\n",
                     Json(caption).c_str(), Json(headingText).c_str(), Json(detailText).c_str(),
                     Json(buttonText).c_str(), static_cast<int>(position), static_cast<int>(range), ::GetTickCount());
        std::fflush(watch.log);
    }
    // The picture is of the window alone: one taken while a box covered part of it is taken again
    // at the next move.
    if (watch.progressShot && !watch.progressPictured && range > 0 && position * 2 >= range && !AnyBoxShown()) {
        ::Sleep(100); // let the texts finish drawing
        SaveWindowPicture(window, watch.progressShot);
        watch.progressPictured = !AnyBoxShown() && whole();
    }
    if (watch.cancelFile && range > 0) {
        if (FILE* f = ::_wfopen(watch.cancelFile, L"rb")) {
            int percent = 101;
            if (std::fscanf(f, "%d", &percent) != 1)
                percent = 101;
            std::fclose(f);
            if (static_cast<long long>(position) * 100 >= static_cast<long long>(percent) * range) {
                ::_wremove(watch.cancelFile);
                ::PostMessageW(::GetDlgItem(window, 103), BM_CLICK, 0, 0);
                std::fprintf(watch.log, "{\"progress\": true, \"cancel\": true, \"position\": %d, \"tick\": %lu}\n",
                             static_cast<int>(position), ::GetTickCount());
                std::fflush(watch.log);
            }
        }
    }
}

BOOL CALLBACK OnWindow(HWND window, LPARAM parameter)
{
    auto* watch = reinterpret_cast<Watch*>(parameter);
    wchar_t className[64] = {};
    ::GetClassNameW(window, className, 64);
    if (std::wstring(className) == L"LaunchProgress" && ::IsWindowVisible(window)) {
        FollowProgress(window, *watch);
        return TRUE;
    }
    if (!IsBox(window))
        return TRUE;
    if (const auto pressed = watch->handled.find(window); pressed != watch->handled.end()) {
        // Still there two seconds after its OK: pressed again, as a player would, and said, so
        // that a box that ignores its first press shows in the log.
        if (::GetTickCount() - pressed->second >= 2000) {
            pressed->second = ::GetTickCount();
            std::fprintf(watch->log, "{\"again\": true, \"caption\": %s, \"tick\": %lu}\n", Json(Text(window)).c_str(),
                         ::GetTickCount());
            std::fflush(watch->log);
            ::PostMessageW(window, WM_COMMAND, IDOK, 0);
        }
        return TRUE;
    }
    const HWND text = ::GetDlgItem(window, 0xFFFF);
    ::Sleep(200); // let the box finish drawing before it is read
    std::fprintf(watch->log, "{\"caption\": %s, \"text\": %s, \"icon\": \"%s\"}\n", Json(Text(window)).c_str(),
                 Json(Text(text)).c_str(), IconOf(window));
    std::fflush(watch->log);
    // The picture is of the first of the launcher's own boxes, whose texts are Korean (a failure
    // the system words is not).
    const std::wstring boxText = Text(text);
    const bool korean = std::any_of(boxText.begin(), boxText.end(), [](wchar_t c) { return c >= 0xAC00 && c <= 0xD7A3; });
    if (watch->screenshot && !watch->pictured && korean) {
        SaveWindowPicture(window, watch->screenshot);
        watch->pictured = true;
    }
    watch->handled[window] = ::GetTickCount();
    ::PostMessageW(window, WM_COMMAND, IDOK, 0);
    return TRUE;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3)
        return 2;
    Watch watch{::_wfopen(argv[1], L"ab"), argc > 3 ? argv[3] : nullptr, false, {}};
    if (argc > 5) {
        watch.progressShot = argv[4];
        watch.cancelFile = argv[5];
    }
    if (!watch.log)
        return 1;
    while (::GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES) {
        for (auto it = watch.handled.begin(); it != watch.handled.end();) // closed boxes free their handles
            it = ::IsWindow(it->first) ? std::next(it) : watch.handled.erase(it);
        if (watch.progress && !::IsWindowVisible(watch.progress)) {
            std::fprintf(watch.log, "{\"progress\": true, \"closed\": true, \"tick\": %lu}\n", ::GetTickCount());
            std::fflush(watch.log);
            watch.progress = nullptr;
        }
        ::EnumWindows(OnWindow, reinterpret_cast<LPARAM>(&watch));
        ::Sleep(50);
    }
    std::fclose(watch.log);
    return 0;
}
