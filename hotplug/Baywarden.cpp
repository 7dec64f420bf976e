/*
 * Runs a monitor loop and an LED thread that work together through three atomic masks with one bit
 * per slot. The LED thread reads slot presence from the driver and publishes it; the monitor waits
 * until a change has lasted, logs it, has the plug-in rescan, then polls the plug-in and publishes
 * failed and rebuilding slots, which the LED thread turns into lights and alarm. A plug-in has to
 * be bound before the monitor is built, since run() calls its entry points unchecked. One
 * manual-reset event stops both loops, and the monitor joins the LED thread before it returns.
 */
#include "hotplug/Baywarden.h"

#include <cstdio>
#include <cstring>

namespace baywarden {
namespace {

// With four watched slots this is (1 << 4) - 1 = 15, the low four bits.
constexpr uint32_t kSlotMask = (1u << kWatchedSlots) - 1;
// The shortest time between two polls of the plug-in, whatever the previous one gave.
constexpr DWORD kPollSpacing = 2000;

WORD eventType(DWORD id) {
    switch (id) {
        case EVENT_DISK_INSERTED:
        case EVENT_DISK_REMOVED:
            return EVENTLOG_WARNING_TYPE;
        case EVENT_DISK_FAILED:
            return EVENTLOG_ERROR_TYPE;
        default:
            return EVENTLOG_INFORMATION_TYPE;
    }
}

void reportSlotEvent(DWORD id, const char* format, unsigned slot) {
    char message[64];
    std::snprintf(message, sizeof message, format, slot);
    reportEvent(id, message);
}

// TRUE for WM_INITDIALOG lets the system set the default focus; FALSE leaves every other message
// to the default dialog handling.
INT_PTR CALLBACK rescanDialogProc(HWND, UINT message, WPARAM, LPARAM) {
    return message == WM_INITDIALOG ? TRUE : FALSE;
}

}  // namespace

void reportEvent(DWORD id, const char* message) {
    HANDLE source = RegisterEventSourceA(nullptr, kEventSource);
    if (!source) return;
    LPCSTR strings[1] = {message};
    ReportEventA(source, eventType(id), 0, id, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
}

// ---- Driver ----

bool Driver::open() {
    char path[64];
    std::snprintf(path, sizeof path, "\\\\.\\%s", "HOTPLUG");
    handle_ = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    return handle_ != INVALID_HANDLE_VALUE;
}

// Resetting the handle makes a second close, such as the destructor's, do nothing and makes later
// sends answer false.
void Driver::close() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
}

// One 8-byte buffer carries the request in and the reply out. `answer` may be null and is written
// only when the call succeeds.
bool Driver::send(DWORD code, uint64_t value, uint64_t* answer) {
    if (handle_ == INVALID_HANDLE_VALUE) return false;
    uint8_t buffer[8];
    std::memcpy(buffer, &value, sizeof buffer);
    DWORD returned = 0;
    if (!DeviceIoControl(handle_, code, buffer, sizeof buffer, buffer, sizeof buffer, &returned, nullptr)) {
        return false;
    }
    if (answer) std::memcpy(answer, buffer, sizeof buffer);
    return true;
}

bool Driver::readPresence(uint32_t& mask) {
    uint64_t answer = 0;
    if (!send(IOCTL_HOTPLUG_GET_PRESENCE, 0, &answer)) {
        mask = 0;
        return false;
    }
    mask = static_cast<uint32_t>(answer);
    return true;
}

// The driver gets the whole mask, not one slot: with slot 0 lit (1), turning on slot 2 sends 5. A
// slot already lit sends nothing, so the LED loop can repeat the call every round.
void Driver::ledOn(int slot) {
    uint64_t bit = uint64_t{1} << slot;
    if (leds_ & bit) return;
    leds_ |= bit;
    send(IOCTL_HOTPLUG_SET_LEDS, leds_, nullptr);
}

void Driver::ledOff(int slot) {
    uint64_t bit = uint64_t{1} << slot;
    if (!(leds_ & bit)) return;
    leds_ &= ~bit;
    send(IOCTL_HOTPLUG_SET_LEDS, leds_, nullptr);
}

void Driver::setAlarm(bool on) { send(IOCTL_HOTPLUG_SET_ALARM, on ? 1 : 0, nullptr); }

// ---- Plug-in ----

std::string programFolder() {
    char path[MAX_PATH + 1] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A length of MAX_PATH means the path was cut short, so it is treated like a failure. The
    // empty result makes loadPlugin search with the bare pattern.
    if (length == 0 || length >= MAX_PATH) return "";
    std::string file(path, length);
    size_t cut = file.find_last_of("\\/");
    return cut == std::string::npos ? "" : file.substr(0, cut);
}

bool loadPlugin(const std::string& folder, Plugin& plugin) {
    // Cleared first, so every failure below leaves the caller with null entry points.
    plugin = Plugin{};
    std::string pattern = folder.empty() ? "storage*.dll" : folder + "\\storage*.dll";
    WIN32_FIND_DATAA found{};
    HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        reportEvent(EVENT_SERVICE_INFO, "fail to find storage*.dll");
        return false;
    }
    FindClose(search);
    found.cFileName[MAX_PATH - 1] = '\0';
    // By its bare name: the program's folder is searched first.
    HMODULE module = LoadLibraryA(found.cFileName);
    if (!module) {
        reportEvent(EVENT_SERVICE_INFO, "fail to load storage*.dll");
        return false;
    }
    auto getDiskStatus = reinterpret_cast<GetDiskStatusProc>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "GetDiskStatus")));
    if (!getDiskStatus) {
        reportEvent(EVENT_SERVICE_INFO, "fail to get GetDiskStatus address from dll");
        return false;
    }
    auto rescanDisk =
        reinterpret_cast<RescanDiskProc>(reinterpret_cast<void (*)()>(GetProcAddress(module, "RescanDisk")));
    if (!rescanDisk) {
        reportEvent(EVENT_SERVICE_INFO, "fail to get RescanDisk address from dll");
        return false;
    }
    // The plug-in stays loaded for the life of the process.
    plugin = Plugin{module, getDiskStatus, rescanDisk};
    return true;
}

// ---- Watchdog ----

Watchdog::Watchdog(Driver& driver, const Plugin& plugin, HINSTANCE resources)
    : driver_(driver),
      plugin_(plugin),
      resources_(resources),
      stopEvent_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

// run() must have returned before this, because both of its threads test this event.
Watchdog::~Watchdog() {
    if (stopEvent_) CloseHandle(stopEvent_);
}

void Watchdog::readIntoShared(uint32_t& latest) {
    // A failed read counts as 0 for this thread and leaves the shared presence as it was; a read that
    // succeeds is published even when no disk is left, so removing the last disk is seen too.
    if (driver_.readPresence(latest)) presence_.store(latest);
}

void Watchdog::run(bool (*reportRunning)()) {
    if (!stopEvent_ || !reportRunning()) return;
    // Done before the LED thread exists: the LED mask is a plain member without a lock, and from
    // then on that thread is the one changing it.
    for (int slot = 0; slot < kWatchedSlots; ++slot) driver_.ledOff(slot);
    uint32_t lastConfirmed = 0;
    // Disks present at start become the baseline and are not logged as inserted. If this read
    // fails the baseline is 0, and disks seen later count as insertions.
    if (driver_.readPresence(lastConfirmed)) presence_.store(lastConfirmed);
    DiskStatus record{};
    plugin_.getDiskStatus(&record, sizeof record);

    HANDLE ledThread = CreateThread(nullptr, 0, ledThreadMain, this, 0, nullptr);
    // Set back far enough that the first slot check and the first poll are due at once. The
    // unsigned differences stay right when the tick count wraps.
    DWORD lastSlotCheck = GetTickCount() - 31000;
    DWORD lastPoll = GetTickCount() - 31000;
    DWORD lastAttempt = GetTickCount() - kPollSpacing;
    bool pollNow = false;  // a confirmed slot change asks for a poll right after its rescan
    int differences = 0;

    while (!stopped()) {
        bool confirmed = false;
        if (GetTickCount() - lastSlotCheck > 1000) {
            uint32_t presence = presence_.load();
            if (presence == lastConfirmed) {
                differences = 0;
            } else {
                // A change is accepted at the fourth differing check in a row, so at least four of
                // these sleeps, 6 seconds, pass first. A check that finds the old mask again
                // resets the count.
                Sleep(1500);
                ++differences;
                presence = presence_.load();
                if (differences > 3) {
                    for (int slot = 0; slot < kWatchedSlots; ++slot) {
                        uint32_t bit = 1u << slot;
                        // The XOR picks the changed slots: going from 0011 to 0110 gives 0101, so
                        // slot 0 is logged as removed and slot 2 as inserted.
                        if (!((presence ^ lastConfirmed) & bit)) continue;
                        if (presence & bit) {
                            reportSlotEvent(EVENT_DISK_INSERTED, "Disk on Slot %u was ",
                                            static_cast<unsigned>(slot));
                        } else {
                            reportSlotEvent(EVENT_DISK_REMOVED, "Disk on Slot %u was ",
                                            static_cast<unsigned>(slot));
                        }
                    }
                    lastConfirmed = presence;
                    differences = 0;
                    confirmed = true;
                }
            }
            lastSlotCheck = GetTickCount();
        }
        if (confirmed) {
            rescanWithDialog();
            pollNow = true;
        }
        // Each poll runs the configuration tool: however a poll ends, the next one waits its turn.
        bool due = pollNow || GetTickCount() - lastPoll > 30000;
        // The spacing holds back a requested poll too; pollNow stays set until an attempt really
        // starts.
        if (!due || GetTickCount() - lastAttempt < kPollSpacing) {
            Sleep(10);
            continue;
        }
        pollNow = false;
        lastAttempt = GetTickCount();
        record = DiskStatus{};
        // lastPoll is left alone on failure, so a poll that was due by time is tried again once
        // the spacing allows.
        if (plugin_.getDiskStatus(&record, sizeof record) < 0) {
            Sleep(2000);
            continue;
        }
        // A record whose every present disk has failed (one failed disk alone, say) is used like any other.
        uint32_t presence = presence_.load();
        // The slots changed but are not confirmed yet, so the record may not match them and is
        // dropped. Moving lastSlotCheck back makes the next pass check the slots immediately.
        if (presence != lastConfirmed) {
            lastSlotCheck = GetTickCount() - 2000;
            continue;
        }
        publishFaults(record, presence, lastConfirmed);
        rebuildMask_.store(record.rebuilding);
        lastPoll = GetTickCount();
        Sleep(10);
    }
    // The LED thread uses this object and the driver, so neither may go away before it ends.
    if (ledThread) {
        WaitForSingleObject(ledThread, INFINITE);
        CloseHandle(ledThread);
    }
}

// Example: presence 0111, reported present 0011 and failed 0001 give 0101, so slot 0 failed by
// report and slot 2 by disagreement. If slot 0 was already in the old mask, only slot 2 is logged.
void Watchdog::publishFaults(const DiskStatus& record, uint32_t presence, uint32_t lastConfirmed) {
    // A slot has failed when the report says so or when the driver and the report disagree about it, but
    // only while a disk is in it.
    uint32_t fault = (record.failed | (presence ^ record.present)) & presence;
    uint32_t old = faultMask_.load();
    if (fault == old) return;
    for (int slot = 0; slot < kWatchedSlots; ++slot) {
        uint32_t bit = 1u << slot;
        if ((fault & bit) && !(old & lastConfirmed & bit)) {
            reportSlotEvent(EVENT_DISK_FAILED, "Disk on Slot %u is ", static_cast<unsigned>(slot));
        }
    }
    faultMask_.store(fault);
}

// The window gets its own thread because the rescan and the sleep block this one, which could not
// serve its messages. If no thread starts in 20 tries, the rescan still runs without a window.
void Watchdog::rescanWithDialog() {
    HANDLE dialog = nullptr;
    DWORD dialogId = 0;
    for (int attempt = 0; attempt < 20 && !dialog; ++attempt) {
        dialog = CreateThread(nullptr, 0, dialogThreadMain, this, 0, &dialogId);
        if (!dialog) Sleep(100);
    }
    plugin_.rescanDisk();
    Sleep(5000);
    if (!dialog) return;
    // The thread takes the quit message once its queue exists; a thread that has already ended needs none.
    while (!PostThreadMessageA(dialogId, WM_QUIT, 0, 0)) {
        if (WaitForSingleObject(dialog, 0) == WAIT_OBJECT_0) break;
        Sleep(100);
    }
    WaitForSingleObject(dialog, INFINITE);
    CloseHandle(dialog);
}

DWORD WINAPI Watchdog::dialogThreadMain(LPVOID self) {
    auto* watchdog = static_cast<Watchdog*>(self);
    HWND dialog = CreateDialogParamA(watchdog->resources_, MAKEINTRESOURCEA(kRescanDialog), nullptr,
                                     rescanDialogProc, 0);
    if (dialog) ShowWindow(dialog, SW_SHOW);
    MSG message;
    // Ends on WM_QUIT (0) and on an error (-1). It also runs when the dialog could not be created,
    // so the quit message is still awaited.
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (dialog && IsDialogMessageA(dialog, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    // A window can be destroyed only by the thread that created it, so this cannot move to
    // rescanWithDialog.
    if (dialog) DestroyWindow(dialog);
    return 0;
}

DWORD WINAPI Watchdog::ledThreadMain(LPVOID self) {
    static_cast<Watchdog*>(self)->ledLoop();
    return 0;
}

// One round takes about 1.4 seconds: 800 ms with the rebuilding LEDs dark, 630 ms with them lit,
// then the failed slots are updated. Stop is tested once a round, so run() can wait that long for
// this thread.
void Watchdog::ledLoop() {
    while (!stopped()) {
        uint32_t latest = 0;
        for (int i = 0; i < 2; ++i) {
            Sleep(400);
            readIntoShared(latest);
        }
        // Kept for the whole round, so the slots switched off below are those switched on here
        // even if the masks change in between.
        uint32_t rebuilding = latest & rebuildMask_.load() & kSlotMask;
        for (int slot = 0; slot < kWatchedSlots; ++slot) {
            if (rebuilding & (1u << slot)) driver_.ledOn(slot);
        }
        for (int i = 0; i < 7; ++i) {
            Sleep(90);
            readIntoShared(latest);
        }
        for (int slot = 0; slot < kWatchedSlots; ++slot) {
            if (rebuilding & (1u << slot)) driver_.ledOff(slot);
        }
        // Comes after the blink's switch-off, so a slot both rebuilding and failed is relit at
        // once and looks steady.
        uint32_t faulty = latest & faultMask_.load();
        if (faulty) {
            driver_.setAlarm(true);
            for (int slot = 0; slot < kWatchedSlots; ++slot) {
                if (faulty & (1u << slot)) driver_.ledOn(slot);
            }
        } else {
            driver_.setAlarm(false);
        }
        // Clears slots that are no longer failed or have lost their disk, which nothing above
        // switches off.
        for (int slot = 0; slot < kWatchedSlots; ++slot) {
            if (!((rebuilding | faulty) & (1u << slot))) driver_.ledOff(slot);
        }
        Sleep(10);
    }
}

}  // namespace baywarden
