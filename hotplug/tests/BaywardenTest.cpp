// The watchdog service: slot changes, failures, rebuild blinking, the plug-in binding and the service frame,
// against the simulated HOTPLUG driver on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HotplugTestSupport.h"
#include "hotplug/Baywarden.h"
#include "platform/sim_services.h"
#include "platform/sim_user32.h"

#ifdef HOTPLUG_WITH_SIMULATORS
#include "sim/hotplug/HotplugDriver.h"

namespace {

namespace sim = stor::sim::hotplug;

// The plug-in as the monitor sees it: each poll answers the current record and lets the test react.
struct FakePlugin {
    std::mutex mutex;
    DiskStatus record{};
    int result = 0;
    int polls = 0;
    int rescans = 0;
    std::function<void(FakePlugin&)> afterPoll;
    baywarden::Watchdog* watchdog = nullptr;
};
FakePlugin* fake = nullptr;

// A loop that never gets where a test waits for ends here and fails instead of hanging.
constexpr int kPollBound = 5000;

// Whether the driver has answered a presence read with `mask`.
bool driverAnswered(uint32_t mask) {
    for (const auto& request : sim::readDriverLog()) {
        if (request.kind() == sim::RequestKind::Presence && request.error == 0 && request.value == mask)
            return true;
    }
    return false;
}

// Holds the monitor (inside a poll) until the LED thread has shown what the test waits for. The bound only
// keeps a broken watchdog from hanging the test.
void holdUntil(const std::function<bool()>& shown, const char* what) {
    for (int i = 0; i < 12000 && !shown(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(shown()) << "never shown: " << what;
}

// The slots are read by the LED thread and the plug-in is polled by the monitor, each at its own pace; on the
// virtual clock the monitor may poll thousands of times before the LED thread is first scheduled. A poll that
// calls this holds the monitor until the LED thread has read `mask`, so the monitor cannot run ahead of
// the change.
void holdUntilTheDriverAnswered(uint32_t mask) {
    holdUntil([mask] { return driverAnswered(mask); }, "the LED thread's read of the slots");
}

bool alarmSounded() {
    auto alarms = sim::alarmHistory();
    return std::find(alarms.begin(), alarms.end(), 1u) != alarms.end();
}

// Whether the LEDs of every slot of `slots` have been lit at once.
bool ledsLit(uint32_t slots) {
    for (uint64_t leds : sim::ledHistory())
        if ((leds & slots) == slots) return true;
    return false;
}

int fakeGetDiskStatus(DiskStatus* record, int size) {
    std::lock_guard guard(fake->mutex);
    if (!record || size < 16) return -1;
    *record = fake->record;
    ++fake->polls;
    int result = fake->result;
    if (fake->afterPoll) fake->afterPoll(*fake);
    return result;
}

int fakeRescanDisk() {
    std::lock_guard guard(fake->mutex);
    ++fake->rescans;
    return 0;
}

bool runningReported() { return true; }

struct Logged {
    DWORD id;
    WORD type;
    std::string message;
    bool operator==(const Logged&) const = default;
};

std::vector<Logged> watchdogEvents() {
    std::vector<Logged> out;
    for (const auto& entry : stor::platform::readEventLog()) {
        if (entry.source != "Baywarden") continue;
        EXPECT_EQ(entry.category, 0);
        EXPECT_EQ(entry.strings.size(), 1u);
        out.push_back({entry.eventId, entry.type, entry.strings.empty() ? "" : entry.strings[0]});
    }
    return out;
}

class Watchdog : public hotplug_test::FreshRoot {
protected:
    void SetUp() override {
        FreshRoot::SetUp();
        plugin_.record = DiskStatus{};
        plugin_.result = 0;
        plugin_.polls = 0;
        plugin_.rescans = 0;
        plugin_.afterPoll = nullptr;
        fake = &plugin_;
    }
    void TearDown() override {
        fake = nullptr;
        FreshRoot::TearDown();
    }

    // Runs the monitor until a poll's reaction stops it.
    void runWatchdog() {
        baywarden::Driver driver;
        ASSERT_TRUE(driver.open());
        baywarden::Plugin plugin{nullptr, fakeGetDiskStatus, fakeRescanDisk};
        baywarden::Watchdog watchdog(driver, plugin, nullptr);
        plugin_.watchdog = &watchdog;
        watchdog.run(runningReported);
        plugin_.watchdog = nullptr;
    }

    sim::InProcessHotplug driver_;
    FakePlugin plugin_;
};

TEST_F(Watchdog, InsertedDiskIsLoggedRescannedAndPolled) {
    sim::setPresence(0x0B);
    plugin_.record = {0x0B, 0x0B, 0, 0};
    plugin_.afterPoll = [](FakePlugin& p) {
        if (p.polls == 1) {
            sim::setPresence(0x0F);  // a disk goes into slot 2
            p.record = {0x0F, 0x0F, 0, 0};
        }
        if (p.polls == 2) holdUntilTheDriverAnswered(0x0F);  // the LED thread runs from the second poll on
        if (p.rescans == 1 || p.polls > kPollBound) p.watchdog->stop();  // the poll right after the rescan
    };
    runWatchdog();
    EXPECT_EQ(plugin_.rescans, 1);
    EXPECT_EQ(watchdogEvents(), (std::vector<Logged>{{91, EVENTLOG_WARNING_TYPE, "Disk on Slot 2 was "}}));
    auto windows = stor::platform::readWindowLog();
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_NE(windows[0].find("create 127"), std::string::npos);
    EXPECT_NE(windows[1].find("show 5"), std::string::npos);
    EXPECT_NE(windows[2].find("destroy"), std::string::npos);
}

TEST_F(Watchdog, RemovingTheLastDiskIsSeen) {
    sim::setPresence(0x01);
    plugin_.record = {0x01, 0x01, 0, 0};
    plugin_.result = 0;
    plugin_.afterPoll = [](FakePlugin& p) {
        if (p.polls == 1) {
            sim::setPresence(0);
            p.result = -5;  // the report lists no device any more
        }
        if (p.polls == 2) holdUntilTheDriverAnswered(0);
        if (p.rescans == 1 || p.polls > kPollBound) p.watchdog->stop();
    };
    runWatchdog();
    EXPECT_EQ(watchdogEvents(), (std::vector<Logged>{{92, EVENTLOG_WARNING_TYPE, "Disk on Slot 0 was "}}));
}

TEST_F(Watchdog, FailedDiskLightsItsLedAndSoundsTheAlarmUntilHealthy) {
    struct Case {
        const char* name;
        DiskStatus failing;
        uint32_t faultyLed;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"reported failed", {0x0F, 0x0D, 0x02, 0}, 0x02, "Disk on Slot 1 is "},
        {"present but not in the report", {0x07, 0x07, 0, 0}, 0x08, "Disk on Slot 3 is "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        sim::setPresence(0x0F);
        plugin_.record = c.failing;
        // Healthy again once the alarm has sounded; stopped once it is off again. The monitor publishes a
        // record after its poll (the first in the loop is the second) and the LED thread shows it at its own
        // pace, so each step holds the monitor until the driver has seen the last one.
        plugin_.afterPoll = [](FakePlugin& p) {
            if (p.polls == 3) {
                holdUntil(alarmSounded, "the alarm");
                p.record = {0x0F, 0x0F, 0, 0};  // answered from the next poll on
            }
            if (p.polls == 5) {
                holdUntil(
                    [] {
                        auto alarms = sim::alarmHistory();
                        return !alarms.empty() && alarms.back() == 0;
                    },
                    "the alarm switched off");
                p.watchdog->stop();
            }
        };
        runWatchdog();
        EXPECT_EQ(watchdogEvents(), (std::vector<Logged>{{93, EVENTLOG_ERROR_TYPE, c.message}}));
        auto leds = sim::ledHistory();
        EXPECT_NE(std::find(leds.begin(), leds.end(), c.faultyLed), leds.end());
        auto alarms = sim::alarmHistory();
        auto firstOn = std::find(alarms.begin(), alarms.end(), 1u);
        ASSERT_NE(firstOn, alarms.end());
        EXPECT_NE(std::find(firstOn, alarms.end(), 0u), alarms.end());  // off again once healthy
        EXPECT_EQ(alarms.back(), 0u);
        ASSERT_FALSE(leds.empty());
        EXPECT_EQ(leds.back() & c.faultyLed, 0u);
    }
}

TEST_F(Watchdog, RebuildingDiskBlinks) {
    sim::setPresence(0x01);
    plugin_.record = {0x01, 0x01, 0, 0x01};
    auto switches = [](int& on, int& off) {
        auto leds = sim::ledHistory();
        on = off = 0;
        for (size_t i = 0; i < leds.size(); ++i) {
            bool before = i > 0 && (leds[i - 1] & 1);
            if ((leds[i] & 1) && !before) ++on;
            if (!(leds[i] & 1) && before) ++off;
        }
    };
    // The rebuild mask is published after the second poll; the third holds the monitor until the LED thread
    // has blinked twice.
    plugin_.afterPoll = [&switches](FakePlugin& p) {
        if (p.polls < 3) return;
        holdUntil(
            [&switches] {
                int on = 0, off = 0;
                switches(on, off);
                return on >= 2 && off >= 2;
            },
            "two blinks");
        p.watchdog->stop();
    };
    runWatchdog();
    int onSwitches = 0, offSwitches = 0;
    switches(onSwitches, offSwitches);
    EXPECT_GE(onSwitches, 2);
    EXPECT_GE(offSwitches, 2);
    for (uint64_t leds : sim::ledHistory()) EXPECT_EQ(leds & ~uint64_t{1}, 0u);  // no other slot lit
    EXPECT_TRUE(watchdogEvents().empty());
    for (uint32_t alarm : sim::alarmHistory()) EXPECT_EQ(alarm, 0u);
}

TEST_F(Watchdog, PresentDisksThatHaveAllFailedAreReportedAtTheNormalPollRate) {
    struct Case {
        const char* name;
        uint32_t presence;
        std::vector<Logged> events;
    };
    const std::vector<Case> cases = {
        {"slot 1 alone, failed", 0x02, {{93, EVENTLOG_ERROR_TYPE, "Disk on Slot 1 is "}}},
        {"two present, both failed",
         0x03,
         {{93, EVENTLOG_ERROR_TYPE, "Disk on Slot 0 is "}, {93, EVENTLOG_ERROR_TYPE, "Disk on Slot 1 is "}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        sim::setPresence(c.presence);
        plugin_.record = {c.presence, 0, c.presence, 0};
        static std::vector<DWORD> pollTicks;
        static uint32_t faulty;
        pollTicks.clear();
        faulty = c.presence;
        plugin_.afterPoll = [](FakePlugin& p) {
            pollTicks.push_back(GetTickCount());
            // By the fourth poll the monitor has taken the record; the LED thread shows it at its own pace.
            if (p.polls == 4) {
                holdUntil([] { return alarmSounded() && ledsLit(faulty); }, "the alarm and the LEDs");
                p.watchdog->stop();
            }
        };
        runWatchdog();
        EXPECT_EQ(watchdogEvents(), c.events);
        EXPECT_TRUE(alarmSounded());
        EXPECT_TRUE(ledsLit(c.presence));
        // The first poll is the one at start and the second follows at once; after that one every 30 s,
        // never more often.
        ASSERT_EQ(pollTicks.size(), 4u);
        for (size_t i = 2; i < pollTicks.size(); ++i) EXPECT_GT(pollTicks[i] - pollTicks[i - 1], 30000u) << i;
    }
}

TEST_F(Watchdog, AFailedPollWaitsBeforeTheNextOne) {
    sim::setPresence(0x01);
    plugin_.record = {0x01, 0x01, 0, 0};
    static std::vector<DWORD> pollTicks;
    pollTicks.clear();
    plugin_.afterPoll = [](FakePlugin& p) {
        pollTicks.push_back(GetTickCount());
        if (p.polls == 2) p.result = -4;  // the tool gives no output from the third poll on
        if (p.polls == 8) p.watchdog->stop();
    };
    runWatchdog();
    ASSERT_EQ(pollTicks.size(), 8u);
    for (size_t i = 3; i < pollTicks.size(); ++i) {
        EXPECT_GE(pollTicks[i] - pollTicks[i - 1], 2000u) << i;
        EXPECT_LT(pollTicks[i] - pollTicks[i - 1], 30000u) << i;  // retried, not left to the next round
    }
    EXPECT_TRUE(watchdogEvents().empty());
    for (uint32_t alarm : sim::alarmHistory()) EXPECT_EQ(alarm, 0u);
}

TEST_F(Watchdog, PluginBinding) {
    // Libraries the loader finds for "storage_vykconf.dll" and "storage_nosym.dll".
    std::string libraries = root_ + "/libs";
    std::filesystem::create_directories(libraries);
    std::filesystem::create_symlink(std::string(HOTPLUG_PLUGIN_DIR) + "/libstorage_vykconf.so",
                                    libraries + "/libstorage_vykconf.so");
    std::filesystem::create_symlink(HOTPLUG_LIBRARY_WITHOUT_EXPORTS, libraries + "/libstorage_nosym.so");
    ::setenv("STOR_DLL_PATH", libraries.c_str(), 1);

    struct Case {
        const char* name;
        std::vector<const char*> files;  // in C:\Program Files\Baywarden
        bool loaded;
        const char* event;
    };
    const std::vector<Case> cases = {
        {"nothing there", {"other.dll"}, false, "fail to find storage*.dll"},
        {"not loadable", {"storage_missing.dll"}, false, "fail to load storage*.dll"},
        {"no entry points", {"storage_nosym.dll"}, false, "fail to get GetDiskStatus address from dll"},
        {"the plug-in", {"Storage_VykConf.dll"}, true, nullptr},
        {"first match only",
         {"storage_a_missing.dll", "storage_vykconf.dll"},
         false,
         "fail to load storage*.dll"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = stor::platform::resolvePath("C:\\Program Files\\Baywarden");
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        for (const char* file : c.files) std::ofstream(folder + "/" + file) << "x";
        size_t before = watchdogEvents().size();
        baywarden::Plugin plugin;
        EXPECT_EQ(baywarden::loadPlugin("C:\\Program Files\\Baywarden", plugin), c.loaded);
        auto events = watchdogEvents();
        if (c.event) {
            ASSERT_EQ(events.size(), before + 1);
            EXPECT_EQ(events.back(), (Logged{70, EVENTLOG_INFORMATION_TYPE, c.event}));
        } else {
            EXPECT_EQ(events.size(), before);
            EXPECT_NE(plugin.getDiskStatus, nullptr);
            EXPECT_NE(plugin.rescanDisk, nullptr);
            DiskStatus record{};
            EXPECT_EQ(plugin.getDiskStatus(&record, 8), -1);
        }
    }
    ::unsetenv("STOR_DLL_PATH");
}

}  // namespace
#endif

namespace {

class BaywardenProgram : public hotplug_test::FreshRoot {};

TEST_F(BaywardenProgram, StartedByHandWithoutTheServiceManager) {
    EXPECT_EQ(baywarden::run("", nullptr), 1063);
    auto log = stor::platform::readEventLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].source, "Baywarden");
    EXPECT_EQ(log[0].eventId, 70u);
    EXPECT_EQ(log[0].strings, (std::vector<std::string>{"StartServiceCtrlDispatcher failed."}));
}

TEST_F(BaywardenProgram, FindsThePluginBesideItsOwnFile) {
    // The tests' program is built beside the plug-in, as baywarden is installed.
    ::unsetenv("STOR_DLL_PATH");
    baywarden::Plugin plugin;
    ASSERT_TRUE(baywarden::loadPlugin(baywarden::programFolder(), plugin));
    EXPECT_NE(plugin.getDiskStatus, nullptr);
    EXPECT_NE(plugin.rescanDisk, nullptr);
    DiskStatus record{};
    EXPECT_EQ(plugin.getDiskStatus(&record, 8), -1);
    EXPECT_TRUE(stor::platform::readEventLog().empty());
}

TEST_F(BaywardenProgram, DebugModeEndsWhenTheDriverIsMissing) {
    EXPECT_EQ(baywarden::run("-DEBUG", nullptr), 0);
    auto log = stor::platform::readEventLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].strings, (std::vector<std::string>{"Open driver fail"}));
}

}  // namespace
