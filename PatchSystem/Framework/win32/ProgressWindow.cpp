// Progress in a small window of standard controls, and on the taskbar button. Win32 code only.
#include "../ProgressWindow.h"

#include "../MessageBox.h"
#include "Windows.h"

#include <commctrl.h>
#include <shobjidl.h>

#include <thread>

namespace fw {

namespace {

constexpr wchar_t WINDOW_CLASS[] = L"LaunchProgress";
constexpr UINT_PTR REFRESH_TIMER = 1;
constexpr UINT REFRESH_MS = 200;
enum Control { HEADING = 100, BAR, DETAIL, CANCEL_BUTTON };
// The bar counts in units of this many bytes, so any 64-bit total fits its 32-bit range.
int64_t BarUnit(int64_t total)
{
    // Doubles until the total fits the bar's signed 32-bit range. A total of 3,000,000,000 exceeds
    // 2,147,483,647 at unit 1 but gives 1,500,000,000 at unit 2, so 2 is returned. A total of 0
    // leaves the unit at 1, so callers can always divide by it.
    int64_t unit = 1;
    while (total / unit > 0x7fffffff)
        unit *= 2;
    return unit;
}

// The taskbar button's progress, where the system offers it.
class TaskbarProgress {
public:
    explicit TaskbarProgress(HWND window) : window_(window)
    {
        // Only a successful call, which includes COM being initialized already on this thread,
        // must be balanced by CoUninitialize. A failure here doesn't stop the attempt to create
        // the object below.
        initialized_ = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        if (FAILED(::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                      reinterpret_cast<void**>(&list_))) ||
            FAILED(list_->HrInit())) {
            // The object may exist although HrInit failed, so it is released before the pointer is
            // cleared. A null list_ then makes Show do nothing.
            if (list_)
                list_->Release();
            list_ = nullptr;
        }
    }
    ~TaskbarProgress()
    {
        // The interface has to be released before CoUninitialize, since that may unload the COM
        // server behind it.
        if (list_) {
            list_->SetProgressState(window_, TBPF_NOPROGRESS);
            list_->Release();
        }
        if (initialized_)
            ::CoUninitialize();
    }
    TaskbarProgress(const TaskbarProgress&) = delete;
    TaskbarProgress& operator=(const TaskbarProgress&) = delete;
    void Show(int64_t done, int64_t total)
    {
        // A total of 0 means there is no proportion to show yet, so the button is left as it is.
        if (list_ && total > 0)
            list_->SetProgressValue(window_, static_cast<ULONGLONG>(done), static_cast<ULONGLONG>(total));
    }

private:
    HWND window_;
    bool initialized_ = false;
    ITaskbarList3* list_ = nullptr;
};

// State shared between RunProgressWindow, whose stack holds it, and the window procedure, which
// reaches it through GWLP_USERDATA. It must outlive the window.
struct Window {
    const ProgressView* view;
    HFONT font = nullptr;
    // Not owned; null whenever no TaskbarProgress is alive.
    TaskbarProgress* taskbar = nullptr;
    bool cancelled = false;
};

void Refresh(HWND window, Window& self)
{
    const ProgressState state = self.view->state();
    // Range and position are divided by the same unit, so the proportion holds. The taskbar takes
    // 64-bit values and gets the unscaled numbers.
    const int64_t unit = BarUnit(state.total);
    ::SendDlgItemMessageW(window, BAR, PBM_SETRANGE32, 0, static_cast<LPARAM>(state.total / unit));
    ::SendDlgItemMessageW(window, BAR, PBM_SETPOS, static_cast<WPARAM>(state.done / unit), 0);
    ::SetDlgItemTextW(window, DETAIL, W(state.detail));
    if (self.taskbar)
        self.taskbar->Show(state.done, state.total);
}

void Cancel(HWND window, Window& self)
{
    // The button, Escape and the close box all lead here, and the flag makes sure that the view's
    // cancel is called once at most. The window stays up until the timer sees that the work has
    // finished.
    if (self.cancelled)
        return;
    self.cancelled = true;
    self.view->cancel();
    ::EnableWindow(::GetDlgItem(window, CANCEL_BUTTON), FALSE);
}

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Null for messages sent during CreateWindowExW, because the pointer is stored only after that
    // call returns. Each use below checks it.
    auto* self = reinterpret_cast<Window*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_TIMER:
        if (self && wParam == REFRESH_TIMER) {
            // The normal way out: DestroyWindow sends WM_DESTROY, which posts the quit message
            // that ends the loop in RunProgressWindow. The end of the work is noticed at the next
            // tick, about 200 ms later at most.
            if (self->view->finished())
                ::DestroyWindow(window);
            else
                Refresh(window, *self);
        }
        return 0;
    case WM_COMMAND:
        // IsDialogMessageW turns Escape into a command with IDCANCEL, while a click on the button
        // carries CANCEL_BUTTON.
        if (self && (LOWORD(wParam) == CANCEL_BUTTON || LOWORD(wParam) == IDCANCEL))
            Cancel(window, *self);
        return 0;
    case WM_CLOSE: // closing stops the work; the window goes when the work has ended
        if (self)
            Cancel(window, *self);
        return 0;
    case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
    default:
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
}

HWND MakeControl(HWND parent, const wchar_t* type, const std::u16string& text, DWORD style, int id, RECT r, HFONT font)
{
    // For a child window the menu parameter carries the control's id, by which Refresh and Cancel
    // find it again.
    const HWND control = ::CreateWindowExW(0, type, W(text), WS_CHILD | WS_VISIBLE | style, r.left, r.top,
                                           r.right - r.left, r.bottom - r.top, parent,
                                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    if (control && font)
        ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    return control;
}

} // namespace

// Blocks the calling thread until the work is finished, so the work has to run on another thread.
// The view is polled from here, first while waiting out the delay and then on each timer tick, and
// its cancel is called from this thread too. The view must stay valid until the return.
void RunProgressWindow(const ProgressView& view, std::chrono::milliseconds delay)
{
    // Quiet when the work is over soon.
    const auto shownAt = std::chrono::steady_clock::now() + delay;
    while (!view.finished() && std::chrono::steady_clock::now() < shownAt)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (view.finished())
        return;

    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    // Makes the progress bar's window class available; the bar can't be created below without it.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    ::InitCommonControlsEx(&controls);
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = WindowProcedure;
    type.hInstance = instance;
    type.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // A system colour used as a class brush is given as its index plus one.
    type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    type.lpszClassName = WINDOW_CLASS;
    ::RegisterClassExW(&type);

    // Sizes in pixels at the system's DPI: the program declares itself DPI-aware.
    const HDC screen = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    // Scales a length given for 96 DPI: at 144 DPI, px(400) is 600 pixels.
    const auto px = [dpi](int points96) { return ::MulDiv(points96, dpi, 96); };
    // The system's message font, which renders Hangul.
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    Window self{&view, ::CreateFontIndirectW(&metrics.lfMessageFont)};

    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    // The client area wanted. AdjustWindowRectEx grows it by caption and borders, which can make
    // left and top negative, so the size is taken as differences.
    RECT frame{0, 0, px(400), px(140)};
    ::AdjustWindowRectEx(&frame, style, FALSE, WS_EX_DLGMODALFRAME);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    const HWND window = ::CreateWindowExW(
        WS_EX_DLGMODALFRAME | WS_EX_APPWINDOW, WINDOW_CLASS, W(ApplicationName()), style,
        (::GetSystemMetrics(SM_CXSCREEN) - width) / 2, (::GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height,
        nullptr, nullptr, instance, nullptr);
    // Returning at once would tell the caller that the work is over, so this path also waits for
    // it.
    if (!window) { // no window to show: the work goes on unseen
        while (!view.finished())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (self.font)
            ::DeleteObject(self.font);
        return;
    }
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&self));
    // The coordinates lie in the 400 by 140 client area, with margins of 16 at the left and right.
    MakeControl(window, L"STATIC", view.heading, SS_LEFT, HEADING, {px(16), px(14), px(384), px(34)}, self.font);
    MakeControl(window, PROGRESS_CLASSW, u"", 0, BAR, {px(16), px(40), px(384), px(60)}, self.font);
    MakeControl(window, L"STATIC", u"", SS_LEFT, DETAIL, {px(16), px(68), px(384), px(88)}, self.font);
    MakeControl(window, L"BUTTON", view.cancelLabel, BS_DEFPUSHBUTTON | WS_TABSTOP, CANCEL_BUTTON,
                {px(300), px(98), px(384), px(126)}, self.font);
    TaskbarProgress taskbar(window);
    self.taskbar = &taskbar;
    // Fills in the current values before the window is first shown, instead of leaving it blank
    // until the first tick.
    Refresh(window, self);
    ::ShowWindow(window, SW_SHOWNORMAL);
    ::SetForegroundWindow(window);
    ::SetTimer(window, REFRESH_TIMER, REFRESH_MS, nullptr);

    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        // Gives the window a dialog's keyboard handling, such as Tab and Escape. Messages it has
        // handled must not be dispatched again.
        if (!::IsDialogMessageW(window, &message)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
    // The loop ends after the window is destroyed, so no control uses the font any longer and it
    // can be deleted.
    self.taskbar = nullptr;
    if (self.font)
        ::DeleteObject(self.font);
}

} // namespace fw
