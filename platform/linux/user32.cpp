// user32: modeless dialogs as logged window records, and the message queues of threads.
#include <dlfcn.h>
#include <link.h>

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

// Gives each thread a message queue on first use and keeps dialogs as records in a process-wide
// map, with nothing drawn. A post places a message in the target thread's queue and wakes its
// reader; dispatch then calls the procedure of the window the message names. Dialog steps and
// message boxes are appended to log files that the read functions parse back. Each table has its
// own mutex, and window procedures are called with none of these held.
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

// Finds a thread's queue, or makes it when asked. The shared pointer lets the caller use the queue
// after the table's lock is released, so a waiting reader does not block lookups by other threads.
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

// The handle given to callers is the address of this record's HWND__ base. The number appears only
// in the log, where it is easier to follow than an address.
struct Window : HWND__ {
    int number = 0;
    DLGPROC procedure = nullptr;
};

// Guards the map only. It must be released before a window procedure runs, because the procedure
// may call back into functions that take it, and std::mutex is not recursive.
std::mutex windowsMutex;
std::map<HWND, std::unique_ptr<Window>>& windows() {
    static auto* all = new std::map<HWND, std::unique_ptr<Window>>;
    return *all;
}
std::atomic<int> nextWindow{1};

std::string windowLogPath() { return rootFolder("user32") + "/windows.log"; }

void logWindow(int number, const std::string& what) {
    // The stream is declared after the lock and so is flushed and closed before the lock goes,
    // which keeps lines from different writers apart.
    FileLock lock(windowLogPath() + ".lock");
    std::ofstream out(windowLogPath(), std::ios::app);
    out << "dialog " << number << ' ' << what << '\n';
}

// The pointer returned is owned by the map and stays valid only until DestroyWindow takes the
// window out.
Window* findWindow(HWND handle) {
    std::lock_guard lock(windowsMutex);
    auto it = windows().find(handle);
    return it == windows().end() ? nullptr : it->second.get();
}

// Bounds of 0 and 0 let everything through. WM_QUIT passes whatever the range, so a filtered
// message loop can still end.
bool matches(const MSG& message, UINT low, UINT high) {
    return (low == 0 && high == 0) || message.message == WM_QUIT ||
           (message.message >= low && message.message <= high);
}

// ---- message boxes ----

std::string messageBoxLogPath() { return rootFolder("user32") + "/messageboxes.log"; }

// One field of a log line: tab, line feed and backslash escaped.
std::string escapeField(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

// Reverses escapeField. An unknown escape yields the character after the backslash, which also
// handles the doubled backslash, and a lone backslash at the end is kept.
std::string unescapeField(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

// ---- string tables ----

struct StringTables {
    std::mutex mutex;
    // Holds pointers to the texts, not copies, so registered strings must outlive every later
    // LoadStringW.
    std::map<HINSTANCE, std::map<UINT, const char16_t*>> byModule;
};
StringTables& stringTables() {
    static auto* tables = new StringTables;
    return *tables;
}

}  // namespace

// The base address of the program itself (the first object the dynamic linker reports).
HINSTANCE programModule() {
    // Worked out once, on the first call. The address is the load offset plus the first loadable
    // segment's address: offset 0 with a segment at 0x400000 gives 0x400000.
    static HINSTANCE base = [] {
        uintptr_t found = 0;
        ::dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void* data) {
                for (int i = 0; i < info->dlpi_phnum; ++i)
                    if (info->dlpi_phdr[i].p_type == PT_LOAD) {
                        *static_cast<uintptr_t*>(data) = info->dlpi_addr + info->dlpi_phdr[i].p_vaddr;
                        // A non-zero result stops the walk, so objects after the first are not
                        // looked at.
                        return 1;
                    }
                return 1;
            },
            &found);
        return reinterpret_cast<HINSTANCE>(found);
    }();
    return base;
}

}  // namespace stor::platform::detail

using namespace stor::platform::detail;

void stor::platform::registerStringTable(HINSTANCE module, const StringResource* strings, size_t count) {
    auto& tables = stringTables();
    std::lock_guard lock(tables.mutex);
    auto& table = tables.byModule[module];
    // Registering an id again for the same module replaces its text; other ids of the module stay.
    for (size_t i = 0; i < count; ++i) table[strings[i].id] = strings[i].text;
}

std::vector<stor::platform::MessageBoxRecord> stor::platform::readMessageBoxes() {
    std::vector<MessageBoxRecord> boxes;
    FileLock lock(messageBoxLogPath() + ".lock");
    std::ifstream in(messageBoxLogPath());
    for (std::string line; std::getline(in, line);) {
        // Tabs inside fields are escaped, so the first two tabs are the separators. In a line of
        // 10, Error and Disk they stand at 2 and 8, giving type 0x10, caption Error and text Disk.
        // Lines with fewer tabs are skipped.
        size_t first = line.find('\t'), second = first == std::string::npos ? first : line.find('\t', first + 1);
        if (second == std::string::npos) continue;
        MessageBoxRecord box;
        box.type = static_cast<unsigned>(std::stoul(line.substr(0, first), nullptr, 16));
        box.caption = unescapeField(line.substr(first + 1, second - first - 1));
        box.text = unescapeField(line.substr(second + 1));
        boxes.push_back(std::move(box));
    }
    return boxes;
}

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
    // Makes sure the creating thread has a queue, so that other threads can post to it from now
    // on.
    ownQueue();
    auto window = std::make_unique<Window>();
    window->number = nextWindow.fetch_add(1);
    window->procedure = lpDialogFunc;
    HWND handle = window.get();
    {
        std::lock_guard lock(windowsMutex);
        // The window is entered in the map before its procedure sees WM_INITDIALOG, so the
        // procedure can already use the handle. The move empties the local pointer, hence the
        // lookup that follows.
        windows().emplace(handle, std::move(window));
    }
    Window* created = findWindow(handle);
    // A template may be a small integer in place of a string pointer; that one is logged as its
    // number and must not be read as text.
    logWindow(created->number, "create " + (IS_INTRESOURCE(lpTemplateName)
                                                ? std::to_string(reinterpret_cast<ULONG_PTR>(lpTemplateName))
                                                : std::string(lpTemplateName)));
    if (lpDialogFunc) lpDialogFunc(handle, WM_INITDIALOG, 0, dwInitParam);
    // Clears any error left by the procedure or the logging, so success does not carry a stale
    // code.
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
        // Taking ownership out of the map makes the handle unknown before WM_DESTROY is sent. A
        // procedure that calls DestroyWindow again then gets ERROR_INVALID_HANDLE instead of
        // recursing, while the record lives until this function returns.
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

// Takes the oldest message that passes the filter and leaves the others in order. The result is
// FALSE for WM_QUIT and -1 for a null pointer, so a loop that tests only for non-zero would go on
// after the error.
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
        // Releases the lock while waiting and holds it again afterwards. The queue is rescanned
        // after each wake, since the new message may fail the filter or the wake may be spurious.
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
        // Without PM_REMOVE the message stays and the next call finds it again. Unlike
        // GetMessageA, this answers TRUE for WM_QUIT too.
        if (wRemoveMsg & PM_REMOVE) queue->messages.erase(it);
        return TRUE;
    }
    return FALSE;
}

BOOL WINAPI TranslateMessage(const MSG*) { return FALSE; }

LRESULT WINAPI DispatchMessageA(const MSG* lpMsg) {
    // Messages from PostThreadMessageA carry no window and end here; the message loop must handle
    // them itself before dispatching.
    if (!lpMsg || !lpMsg->hwnd) return 0;
    Window* window = findWindow(lpMsg->hwnd);
    if (window && window->procedure)
        window->procedure(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
    return 0;
}

BOOL WINAPI PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
    // Does not create a queue: posting fails until the target thread has made its own by creating
    // a dialog, reading messages or calling PostQuitMessage.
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
    // Creates the queue if needed, since the post below would otherwise fail. The exit code
    // travels in the message's wParam.
    ownQueue();
    PostThreadMessageA(GetCurrentThreadId(), WM_QUIT, static_cast<WPARAM>(nExitCode), 0);
}

BOOL WINAPI GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
    return GetMessageA(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax);
}

LRESULT WINAPI DispatchMessageW(const MSG* lpMsg) { return DispatchMessageA(lpMsg); }

BOOL WINAPI PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return PostThreadMessageA(idThread, Msg, wParam, lParam);
}

int WINAPI MessageBoxW(HWND, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
    char type[16];
    // Hexadecimal without a prefix, as readMessageBoxes parses it; eight digits and the terminator
    // fit easily.
    std::snprintf(type, sizeof type, "%x", uType);
    {
        FileLock lock(messageBoxLogPath() + ".lock");
        std::ofstream out(messageBoxLogPath(), std::ios::app);
        // A null caption is "Error", as Windows shows it.
        out << type << '\t' << escapeField(lpCaption ? narrow(lpCaption) : "Error") << '\t'
            << escapeField(narrow(lpText)) << '\n';
    }
    // Nobody presses a button: the answer is the first button of the box.
    switch (uType & 0xF) {
        // The low four bits select the button set and the rest are ignored: type 0x34 has 4 there,
        // MB_YESNO, and answers IDYES.
        case MB_ABORTRETRYIGNORE:
            return IDABORT;
        case MB_YESNOCANCEL:
        case MB_YESNO:
            return IDYES;
        case MB_RETRYCANCEL:
            return IDRETRY;
        default:
            return IDOK;
    }
}

int WINAPI LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
    if (!lpBuffer || cchBufferMax < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Only the lookup needs the lock. The pointer found is used after it is released, which relies
    // on registered texts staying in place.
    const char16_t* text = nullptr;
    {
        auto& tables = stringTables();
        std::lock_guard lock(tables.mutex);
        // Null names the program: a hosted program's own module, else the host's.
        HINSTANCE program = currentProcess()->id != 0 ? currentProcess()->module : programModule();
        auto module = tables.byModule.find(hInstance ? hInstance : program);
        if (module != tables.byModule.end()) {
            auto entry = module->second.find(uID);
            if (entry != module->second.end()) text = entry->second;
        }
    }
    if (!text) {
        // Leaves an empty string for callers that ignore the result, provided there is room for
        // the terminator.
        if (cchBufferMax > 0) lpBuffer[0] = 0;
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    size_t length = wcslen(text);
    if (cchBufferMax == 0) {  // a pointer to the text itself, which is not terminated on Windows
        *reinterpret_cast<const WCHAR**>(lpBuffer) = text;
        return static_cast<int>(length);
    }
    // One place is kept for the terminator: a text of 5 characters in a buffer of 4 copies 3 and
    // returns 3. The size is at least 1 here, so the subtraction cannot wrap.
    size_t copied = std::min(length, static_cast<size_t>(cchBufferMax) - 1);
    std::copy(text, text + copied, lpBuffer);
    lpBuffer[copied] = 0;
    return static_cast<int>(copied);
}
