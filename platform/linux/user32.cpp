// user32: modeless dialogs as logged window records, and the message queues of threads.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "platform/linux/internal.h"
#include "platform/sim_user32.h"

namespace stor::platform::detail {
namespace {

struct Queue {
    std::mutex mutex;
    std::condition_variable posted;
    std::deque<MSG> messages;
};

struct Queues {
    std::mutex mutex;
    std::map<DWORD, std::shared_ptr<Queue>> byThread;
};

Queues& queues() {
    static auto* all = new Queues;  // never destroyed: threads may post during exit
    return *all;
}

std::shared_ptr<Queue> queueOf(DWORD thread, bool create) {
    Queues& all = queues();
    std::lock_guard lock(all.mutex);
    auto it = all.byThread.find(thread);
    if (it != all.byThread.end()) return it->second;
    if (!create) return nullptr;
    auto queue = std::make_shared<Queue>();
    all.byThread.emplace(thread, queue);
    return queue;
}

std::shared_ptr<Queue> ownQueue() { return queueOf(GetCurrentThreadId(), true); }

struct Window : HWND__ {
    int number = 0;
    DLGPROC procedure = nullptr;
};

std::mutex windowsMutex;
std::map<HWND, std::unique_ptr<Window>>& windows() {
    static auto* all = new std::map<HWND, std::unique_ptr<Window>>;
    return *all;
}
std::atomic<int> nextWindow{1};

std::string windowLogPath() { return rootFolder("user32") + "/windows.log"; }

void logWindow(int number, const std::string& what) {
    FileLock lock(windowLogPath() + ".lock");
    std::ofstream out(windowLogPath(), std::ios::app);
    out << "dialog " << number << ' ' << what << '\n';
}

Window* findWindow(HWND handle) {
    std::lock_guard lock(windowsMutex);
    auto it = windows().find(handle);
    return it == windows().end() ? nullptr : it->second.get();
}

bool matches(const MSG& message, UINT low, UINT high) {
    return (low == 0 && high == 0) || message.message == WM_QUIT ||
           (message.message >= low && message.message <= high);
}

}  // namespace
}  // namespace stor::platform::detail

using namespace stor::platform::detail;

std::vector<std::string> stor::platform::readWindowLog() {
    std::vector<std::string> lines;
    std::ifstream in(windowLogPath());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

HWND WINAPI CreateDialogParamA(HINSTANCE, LPCSTR lpTemplateName, HWND, DLGPROC lpDialogFunc,
                               LPARAM dwInitParam) {
    if (!lpTemplateName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ownQueue();
    auto window = std::make_unique<Window>();
    window->number = nextWindow.fetch_add(1);
    window->procedure = lpDialogFunc;
    HWND handle = window.get();
    {
        std::lock_guard lock(windowsMutex);
        windows().emplace(handle, std::move(window));
    }
    Window* created = findWindow(handle);
    logWindow(created->number, "create " + (IS_INTRESOURCE(lpTemplateName)
                                                ? std::to_string(reinterpret_cast<ULONG_PTR>(lpTemplateName))
                                                : std::string(lpTemplateName)));
    if (lpDialogFunc) lpDialogFunc(handle, WM_INITDIALOG, 0, dwInitParam);
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) {
    Window* window = findWindow(hWnd);
    if (!window) return FALSE;
    logWindow(window->number, "show " + std::to_string(nCmdShow));
    return FALSE;  // it was hidden before
}

BOOL WINAPI DestroyWindow(HWND hWnd) {
    std::unique_ptr<Window> window;
    {
        std::lock_guard lock(windowsMutex);
        auto it = windows().find(hWnd);
        if (it == windows().end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        window = std::move(it->second);
        windows().erase(it);
    }
    if (window->procedure) window->procedure(hWnd, WM_DESTROY, 0, 0);
    logWindow(window->number, "destroy");
    return TRUE;
}

BOOL WINAPI IsDialogMessageA(HWND hDlg, LPMSG lpMsg) {
    // Only messages addressed to the dialog are its own; thread messages never are.
    return hDlg && lpMsg && lpMsg->hwnd == hDlg && findWindow(hDlg) ? TRUE : FALSE;
}

BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND, UINT wMsgFilterMin, UINT wMsgFilterMax) {
    if (!lpMsg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    auto queue = ownQueue();
    std::unique_lock lock(queue->mutex);
    for (;;) {
        for (auto it = queue->messages.begin(); it != queue->messages.end(); ++it) {
            if (!matches(*it, wMsgFilterMin, wMsgFilterMax)) continue;
            *lpMsg = *it;
            queue->messages.erase(it);
            return lpMsg->message == WM_QUIT ? FALSE : TRUE;
        }
        queue->posted.wait(lock);
    }
}

BOOL WINAPI PeekMessageA(LPMSG lpMsg, HWND, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
    if (!lpMsg) return FALSE;
    auto queue = ownQueue();
    std::lock_guard lock(queue->mutex);
    for (auto it = queue->messages.begin(); it != queue->messages.end(); ++it) {
        if (!matches(*it, wMsgFilterMin, wMsgFilterMax)) continue;
        *lpMsg = *it;
        if (wRemoveMsg & PM_REMOVE) queue->messages.erase(it);
        return TRUE;
    }
    return FALSE;
}

BOOL WINAPI TranslateMessage(const MSG*) { return FALSE; }

LRESULT WINAPI DispatchMessageA(const MSG* lpMsg) {
    if (!lpMsg || !lpMsg->hwnd) return 0;
    Window* window = findWindow(lpMsg->hwnd);
    if (window && window->procedure)
        window->procedure(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
    return 0;
}

BOOL WINAPI PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
    auto queue = queueOf(idThread, false);
    if (!queue) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    {
        std::lock_guard lock(queue->mutex);
        queue->messages.push_back(MSG{nullptr, Msg, wParam, lParam, GetTickCount(), {0, 0}});
    }
    queue->posted.notify_all();
    return TRUE;
}

void WINAPI PostQuitMessage(int nExitCode) {
    ownQueue();
    PostThreadMessageA(GetCurrentThreadId(), WM_QUIT, static_cast<WPARAM>(nExitCode), 0);
}
