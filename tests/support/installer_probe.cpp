// Reads what the installer shows and what it leaves, as Windows itself reads them:
//   installer_probe page OUT.json PICTURE.bmp SECONDS
//       waits for the installer's window, writes its caption and the texts of every control on its
//       first page as JSON, saves a picture of it (a 24-bit BMP), and presses Cancel
//   installer_probe shortcut LINK.lnk
//       prints the shortcut's target and icon location as JSON
//   installer_probe icon PROGRAM OUT.ico
//       writes the program's first icon group, the icon that index 0 names, as an .ico file
//   installer_probe short PATH
//       prints the short (8.3) form of an existing path
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdio>
#include <string>
#include <vector>

#include "window_probe.h"

namespace {

BOOL CALLBACK FindInstaller(HWND window, LPARAM found)
{
    wchar_t className[64] = {};
    ::GetClassNameW(window, className, 64);
    if (std::wstring(className) == L"#32770" && ::IsWindowVisible(window)) {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK CollectText(HWND window, LPARAM texts)
{
    if (::IsWindowVisible(window)) {
        const std::wstring text = Text(window);
        if (!text.empty())
            reinterpret_cast<std::vector<std::wstring>*>(texts)->push_back(text);
    }
    return TRUE;
}

int Page(const wchar_t* out, const wchar_t* picture, int seconds)
{
    HWND installer = nullptr;
    std::vector<std::wstring> texts;
    for (int waited = 0; waited < seconds * 10; ++waited, ::Sleep(100)) {
        installer = nullptr;
        ::EnumWindows(FindInstaller, reinterpret_cast<LPARAM>(&installer));
        if (!installer)
            continue;
        // The page is a dialog inside the window: it is there once its texts are.
        texts.clear();
        ::EnumChildWindows(installer, CollectText, reinterpret_cast<LPARAM>(&texts));
        if (texts.size() >= 4)
            break;
    }
    if (!installer) {
        std::fprintf(stderr, "installer_probe: no installer window in %d s\n", seconds);
        return 1;
    }
    ::Sleep(1000); // let the page finish drawing
    texts.clear();
    ::EnumChildWindows(installer, CollectText, reinterpret_cast<LPARAM>(&texts));
    FILE* f = ::_wfopen(out, L"wb");
    if (!f)
        return 1;
    std::fprintf(f, "{\"caption\": %s, \"texts\": [", Json(Text(installer)).c_str());
    for (size_t i = 0; i < texts.size(); ++i)
        std::fprintf(f, "%s%s", i ? ", " : "", Json(texts[i]).c_str());
    std::fprintf(f, "]}\n");
    std::fclose(f);
    SaveWindowPicture(installer, picture, true);
    ::PostMessageW(installer, WM_COMMAND, IDCANCEL, 0);
    return 0;
}

int Shortcut(const wchar_t* path)
{
    if (FAILED(::CoInitialize(nullptr)))
        return 1;
    int status = 1;
    IShellLinkW* link = nullptr;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                     reinterpret_cast<void**>(&link))) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
        SUCCEEDED(file->Load(path, STGM_READ))) {
        wchar_t target[MAX_PATH] = {}, icon[MAX_PATH] = {};
        int index = -1;
        if (SUCCEEDED(link->GetPath(target, MAX_PATH, nullptr, 0)) &&
            SUCCEEDED(link->GetIconLocation(icon, MAX_PATH, &index))) {
            std::printf("{\"target\": %s, \"icon\": %s, \"index\": %d}\n", Json(target).c_str(), Json(icon).c_str(),
                        index);
            status = 0;
        }
    }
    if (file)
        file->Release();
    if (link)
        link->Release();
    ::CoUninitialize();
    return status;
}

// The first name of a type, "#<id>" for a numbered one.
BOOL CALLBACK FirstName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR first)
{
    *reinterpret_cast<std::wstring*>(first) =
        IS_INTRESOURCE(name) ? L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(name)) : std::wstring(name);
    return FALSE;
}

// What a resource holds, or an empty view.
std::pair<const BYTE*, DWORD> Resource(HMODULE module, LPCWSTR name, LPCWSTR type)
{
    HRSRC found = ::FindResourceW(module, name, type);
    HGLOBAL loaded = found ? ::LoadResource(module, found) : nullptr;
    if (!loaded)
        return {nullptr, 0};
    return {static_cast<const BYTE*>(::LockResource(loaded)), ::SizeofResource(module, found)};
}

#pragma pack(push, 2)
struct GroupEntry { // an icon group's entry: the icon's resource id instead of a file offset
    BYTE width, height, colors, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

int Icon(const wchar_t* program, const wchar_t* out)
{
    HMODULE module = ::LoadLibraryExW(program, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module)
        return 1;
    std::wstring first;
    ::EnumResourceNamesW(module, MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */, FirstName,
                         reinterpret_cast<LONG_PTR>(&first));
    const auto group = first.empty() ? std::pair<const BYTE*, DWORD>{} : Resource(module, first.c_str(), MAKEINTRESOURCEW(14));
    if (!group.first || group.second < 6) {
        std::fprintf(stderr, "installer_probe: no icon in the program\n");
        ::FreeLibrary(module);
        return 1;
    }
    const WORD count = reinterpret_cast<const WORD*>(group.first)[2];
    const auto* entries = reinterpret_cast<const GroupEntry*>(group.first + 6);
    std::string file(group.first, group.first + 6), images;
    DWORD offset = 6 + 16 * count;
    for (WORD i = 0; i < count; ++i) {
        const auto image = Resource(module, MAKEINTRESOURCEW(entries[i].id), MAKEINTRESOURCEW(3) /* RT_ICON */);
        if (!image.first) {
            ::FreeLibrary(module);
            return 1;
        }
        file.append(reinterpret_cast<const char*>(&entries[i]), 12);
        file.append(reinterpret_cast<const char*>(&offset), 4);
        images.append(image.first, image.first + image.second);
        offset += image.second;
    }
    ::FreeLibrary(module);
    FILE* f = ::_wfopen(out, L"wb");
    if (!f)
        return 1;
    std::fwrite(file.data(), 1, file.size(), f);
    std::fwrite(images.data(), 1, images.size(), f);
    std::fclose(f);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"page" && argc == 5)
        return Page(argv[2], argv[3], _wtoi(argv[4]));
    if (command == L"shortcut" && argc == 3)
        return Shortcut(argv[2]);
    if (command == L"icon" && argc == 4)
        return Icon(argv[2], argv[3]);
    if (command == L"short" && argc == 3) {
        wchar_t shortened[MAX_PATH] = {};
        const DWORD length = ::GetShortPathNameW(argv[2], shortened, MAX_PATH);
        if (length == 0 || length >= MAX_PATH)
            return 1;
        std::printf("%ls\n", shortened);
        return 0;
    }
    std::fprintf(stderr, "usage: installer_probe page OUT.json PICTURE.bmp SECONDS | shortcut LINK | icon PROGRAM OUT.ico"
                         " | short PATH\n");
    return 2;
}
