// libkyxapi: the simulated Kyx controller library. Every function of kyx/api/kyxapi.h, served from the
// machine's kyxsim state (sim/kyxapi/Store.h) with a call log line per call and injected faults.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kyx/api/kyxapi.h"
#include "sim/kyxapi/Ses.h"
#include "sim/kyxapi/Store.h"
#include "sim/kyxapi/lib/Scsi.h"

using namespace kyxsim;

namespace {

enum class Need {
    Read,        // the first handle of either access mode
    Change,      // the first handle, opened read-write
    Identity,    // either handle of a pair (owner id, general information, close)
};

// What identifies one request: logged and matched against injected faults.
struct Args {
    std::string adapter;
    int64_t op = -1, sub = -1, container = -1, page = -1, index = -1, count = -1, level = -1;
    int channel = -1, target = -1, lun = -1;

    void location(const KYX_DEVICE_LOCATION& l) { channel = l.channel, target = l.target, lun = l.lun; }
};

bool sameLocation(const KYX_DEVICE_LOCATION& a, const KYX_DEVICE_LOCATION& b) {
    return a.channel == b.channel && a.target == b.target && a.lun == b.lun;
}

uint64_t handleId(KYX_HANDLE h) { return uint64_t(reinterpret_cast<uintptr_t>(h)); }
KYX_HANDLE handleOf(uint64_t id) { return reinterpret_cast<KYX_HANDLE>(uintptr_t(id)); }

// One call: the session (lock and state), the handle it names and its log line.
class Call {
public:
    Call(const char* function, KYX_HANDLE handle) : function_(function), handle_(handleId(handle)) {
        session_.emplace();
    }
    ~Call() {
        if (session_) finish(KYX_STS_FAILURE);
    }

    State& state() { return session_->state(); }
    void changed() { session_->changed(); }
    Controller& controller() { return *controller_; }
    Handle& handle() { return *handleRecord_; }
    Args args;

    // Checks the handle: null, unknown, another process's, or of the wrong kind answers
    // KYX_STS_INVALID_HANDLE; a change on a read-only handle KYX_STS_ACCESS_DENIED. 0 when usable.
    KYX_STATUS use(Need need) {
        for (Handle& h : state().handles)
            if (h.id == handle_ && handle_ != 0) handleRecord_ = &h;
        if (!handleRecord_ || handleRecord_->pid != ::getpid()) {
            handleRecord_ = nullptr;
            return KYX_STS_INVALID_HANDLE;
        }
        for (Controller& c : state().controllers)
            if (c.name() == handleRecord_->adapter) controller_ = &c;
        if (!controller_) return KYX_STS_INVALID_HANDLE;  // its controller left with a new scenario
        args.adapter = handleRecord_->adapter;
        if (handleRecord_->second && need != Need::Identity) return KYX_STS_INVALID_HANDLE;
        if (need == Need::Change && handleRecord_->access != KYX_ACC_READ_WRITE) return KYX_STS_ACCESS_DENIED;
        return 0;
    }

    // The status an injected fault answers for this call (0: none). A fault with a record index is
    // left to recordStatus.
    KYX_STATUS fault() { return take(-1); }

    // The status an enumeration reports its record `index` with (1 unless a fault says otherwise).
    KYX_STATUS recordStatus(int64_t index) {
        KYX_STATUS s = take(index);
        return s ? s : KYX_STS_SUCCESS;
    }

    // Writes the log line, releases the lock and answers `status`.
    KYX_STATUS finish(KYX_STATUS status) {
        if (!session_) return status;
        std::string line = "pid=" + std::to_string(::getpid()) + " fn=" + function_;
        line += " handle=" + std::to_string(handle_);
        line += std::string(" access=") +
                (!handleRecord_ ? "-" : handleRecord_->access == KYX_ACC_READ_WRITE ? "rw" : "ro");
        if (handleRecord_ && handleRecord_->second) line += " second=1";
        if (!args.adapter.empty()) line += " adapter=" + args.adapter;
        auto num = [&](const char* key, int64_t v) {
            if (v >= 0) line += std::string(" ") + key + "=" + std::to_string(v);
        };
        num("level", args.level);
        num("op", args.op);
        num("sub", args.sub);
        num("index", args.index);
        if (args.channel >= 0)
            line += " location=" + std::to_string(args.channel) + ":" + std::to_string(args.target) + ":" +
                    std::to_string(args.lun);
        num("container", args.container);
        num("page", args.page);
        num("count", args.count);
        line += " status=" + std::to_string(status);
        session_->log(line);
        session_.reset();
        return status;
    }

private:
    KYX_STATUS take(int64_t record) {
        auto& faults = state().faults;
        for (size_t i = 0; i < faults.size(); ++i) {
            Fault& f = faults[i];
            if (f.function != function_ || f.record != record) continue;
            if (!f.adapter.empty() && f.adapter != args.adapter) continue;
            if (f.op >= 0 && f.op != args.op) continue;
            if (f.sub >= 0 && f.sub != args.sub) continue;
            if (f.container >= 0 && f.container != args.container) continue;
            if (f.page >= 0 && f.page != args.page) continue;
            if (f.channel >= 0 && (f.channel != args.channel || f.target != args.target || f.lun != args.lun))
                continue;
            KYX_STATUS status = f.status;
            // A fault that answers always stays as it is; the others count down.
            if (f.times == 1) faults.erase(faults.begin() + std::ptrdiff_t(i));
            else if (f.times > 1) --f.times;
            if (f.times != 0) changed();
            return status;
        }
        return 0;
    }

    std::string function_;
    uint64_t handle_;
    std::optional<Session> session_;
    Handle* handleRecord_ = nullptr;
    Controller* controller_ = nullptr;
};

// The common frame of a call on a handle: handle check, fault; the body runs only when both pass.
template <typename Body>
KYX_STATUS serve(const char* function, KYX_HANDLE h, Need need, Body body) {
    Call call(function, h);
    if (KYX_STATUS s = call.use(need)) return call.finish(s);
    return call.finish(body(call));
}

// A call that changes the controller. The read side of the simulator serves none yet: after the handle
// and access checks such a call answers KYX_STS_FAILURE and changes nothing.
KYX_STATUS change(const char* function, KYX_HANDLE h, Args args = {}) {
    Call call(function, h);
    call.args = args;
    if (KYX_STATUS s = call.use(Need::Change)) return call.finish(s);
    if (KYX_STATUS s = call.fault()) return call.finish(s);
    return call.finish(KYX_STS_FAILURE);
}

Device* findDevice(Controller& c, const KYX_DEVICE_LOCATION& l) {
    for (Device& d : c.devices)
        if (sameLocation(d.record.location, l)) return &d;
    return nullptr;
}

Container* findContainer(Controller& c, uint32_t number) {
    for (Container& k : c.containers)
        if (k.record.key.number == number) return &k;
    return nullptr;
}

Enclosure* findEnclosure(Controller& c, uint32_t index) {
    for (Enclosure& e : c.enclosures)
        if (e.index == index) return &e;
    return nullptr;
}

DiskSet* findDiskSet(Controller& c, uint64_t id) {
    for (DiskSet& s : c.diskSets)
        if (s.record.id == id) return &s;
    return nullptr;
}

// A member or spare location as the controller reports it: the device's own location when it exists.
KYX_DEVICE_LOCATION fullLocation(Controller& c, const KYX_DEVICE_LOCATION& l) {
    Device* d = findDevice(c, l);
    return d ? d->record.location : l;
}

}  // namespace

extern "C" {

KYX_STATUS WINAPI KyxEnumAdaptersA(DWORD reserved, const CHAR* filter, KYX_ADAPTER_CALLBACK callback,
                                   void* context) {
    std::vector<std::pair<KYX_STATUS, KYX_ADAPTER_INFO>> records;
    KYX_STATUS status;
    {
        Call call("KyxEnumAdaptersA", nullptr);
        call.args.op = reserved;
        if (!callback) return call.finish(KYX_STS_INVALID_PARAMETER);
        if (KYX_STATUS s = call.fault()) return call.finish(s);
        std::string only = filter ? filter : "";
        for (const Controller& c : call.state().controllers)
            if (only.empty() || c.name() == only)
                records.emplace_back(call.recordStatus(int64_t(records.size())), c.settings.adapter);
        call.args.count = int64_t(records.size());
        status = call.finish(KYX_STS_SUCCESS);
    }
    // Outside the lock: a callback may call the library again.
    for (auto& [s, record] : records)
        if (!callback(s, &record, context)) break;
    return status;
}

KYX_STATUS WINAPI KyxOpenAdapter2A(const CHAR* adapterName, DWORD reserved, DWORD openValue, DWORD access,
                                   DWORD one, KYX_CREDENTIALS_CALLBACK credentials, void* context,
                                   KYX_HANDLE* handle, KYX_HANDLE* secondHandle) {
    (void)reserved;
    (void)one;
    if (handle) *handle = nullptr;
    if (secondHandle) *secondHandle = nullptr;
    bool argsOk = adapterName && handle && credentials && openValue == KYX_OPEN_VALUE &&
                  (access == KYX_ACC_READ_ONLY || access == KYX_ACC_READ_WRITE);
    int answered = 0;
    if (argsOk) {
        // Asked before the lock is taken: the caller's callback may do anything.
        CHAR user[KYX_CREDENTIAL_TEXT_SIZE] = {};
        CHAR password[KYX_CREDENTIAL_TEXT_SIZE] = {};
        answered = credentials(context, user, sizeof user, password, sizeof password);
        // The texts are the caller's secret: never logged or kept.
        std::memset(password, 0, sizeof password);
    }
    Call call("KyxOpenAdapter2A", nullptr);
    call.args.adapter = adapterName ? std::string(adapterName).substr(0, 64) : std::string();
    call.args.op = access;
    if (!argsOk) return call.finish(KYX_STS_INVALID_PARAMETER);
    if (answered != 1) return call.finish(KYX_STS_ACCESS_DENIED);
    Controller* found = nullptr;
    for (Controller& c : call.state().controllers)
        if (c.name() == adapterName) found = &c;
    if (!found) return call.finish(KYX_STS_NO_SUCH_OBJECT);
    if (KYX_STATUS s = call.fault()) return call.finish(s);
    State& st = call.state();
    Handle first;
    first.id = st.nextHandle++;
    first.pid = ::getpid();
    first.adapter = found->name();
    first.access = access;
    if (found->hasPartner && secondHandle) {
        Handle second = first;
        second.id = st.nextHandle++;
        second.second = true;
        second.pair = first.id;
        first.pair = second.id;
        st.handles.push_back(second);
        *secondHandle = handleOf(second.id);
    }
    st.handles.push_back(first);
    *handle = handleOf(first.id);
    call.changed();
    return call.finish(KYX_STATUS(found->settings.openStatus));
}

KYX_STATUS WINAPI KyxCloseAdapter(KYX_HANDLE handle) {
    return serve("KyxCloseAdapter", handle, Need::Identity, [&](Call& call) {
        uint64_t id = call.handle().id;
        // Closing the first handle of a pair closes its second as well.
        uint64_t pair = call.handle().second ? 0 : call.handle().pair;
        std::erase_if(call.state().handles, [&](const Handle& h) { return h.id == id || (pair && h.id == pair); });
        call.changed();
        return KYX_STS_SUCCESS;
    });
}

KYX_STATUS WINAPI KyxGetOwnerId(KYX_HANDLE handle, ULONGLONG* ownerId) {
    return serve("KyxGetOwnerId", handle, Need::Identity, [&](Call& call) -> KYX_STATUS {
        if (!ownerId) return KYX_STS_INVALID_PARAMETER;
        if (KYX_STATUS s = call.fault()) return s;
        Controller& c = call.controller();
        *ownerId = call.handle().second ? c.partner.ownerId : c.settings.ownerId;
        return KYX_STS_SUCCESS;
    });
}

namespace {
KYX_STATUS generalInformation(const char* fn, KYX_HANDLE handle, int64_t level, KYX_GENERAL_INFO* info) {
    return serve(fn, handle, Need::Identity, [&](Call& call) -> KYX_STATUS {
        call.args.level = level;
        if (!info || level > 0) return KYX_STS_INVALID_PARAMETER;
        if (KYX_STATUS s = call.fault()) return s;
        Controller& c = call.controller();
        *info = c.info;
        // The second handle reaches the controller through the cluster partner's host.
        if (call.handle().second) std::memcpy(info->computerName, c.partner.computerName, sizeof info->computerName);
        return KYX_STS_SUCCESS;
    });
}
}  // namespace

KYX_STATUS WINAPI KyxGetGeneralInformation(KYX_HANDLE handle, KYX_GENERAL_INFO* info) {
    return generalInformation("KyxGetGeneralInformation", handle, -1, info);
}

KYX_STATUS WINAPI KyxGetGeneralInformation2Ex(KYX_HANDLE handle, DWORD level, KYX_GENERAL_INFO* info) {
    return generalInformation("KyxGetGeneralInformation2Ex", handle, level, info);
}

// Reads of one value or record of the controller.
#define KYX_READ(Name, Ptr, ...)                                                          \
    serve(Name, handle, Need::Read, [&](Call& call) -> KYX_STATUS {                       \
        if (!(Ptr)) return KYX_STS_INVALID_PARAMETER;                                     \
        if (KYX_STATUS s = call.fault()) return s;                                        \
        Controller& c = call.controller();                                                \
        (void)c;                                                                          \
        __VA_ARGS__                                                                       \
        return KYX_STS_SUCCESS;                                                           \
    })

KYX_STATUS WINAPI KyxGetVersionStatus(KYX_HANDLE handle, DWORD* versionStatus) {
    return KYX_READ("KyxGetVersionStatus", versionStatus, *versionStatus = c.settings.versionStatus;);
}

KYX_STATUS WINAPI KyxGetPCIIds(KYX_HANDLE handle, KYX_PCI_IDS* ids) {
    return KYX_READ("KyxGetPCIIds", ids, *ids = c.pci;);
}

KYX_STATUS WINAPI KyxVerifyContainerGetInfo(KYX_HANDLE handle, DWORD* enabled) {
    return KYX_READ("KyxVerifyContainerGetInfo", enabled, *enabled = c.settings.verifyEnabled;);
}

KYX_STATUS WINAPI KyxVerifyContainerGetInfo2(KYX_HANDLE handle, DWORD* enabled, DWORD* rate) {
    return KYX_READ("KyxVerifyContainerGetInfo2", enabled && rate,
                    if (!c.settings.verifyInfo2) return KYX_STS_FAILURE;
                    *enabled = c.settings.verifyEnabled; *rate = c.settings.verifyRate;);
}

KYX_STATUS WINAPI KyxAlarm(KYX_HANDLE handle, DWORD operation, KYX_ALARM_REQUEST* request) {
    Args a;
    a.op = operation;
    if (operation == KYX_ALARM_SET_ENABLE || operation == KYX_ALARM_SET_SOUND) return change("KyxAlarm", handle, a);
    return serve("KyxAlarm", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        call.args.op = operation;
        if (!request || operation != KYX_ALARM_READ) return KYX_STS_INVALID_PARAMETER;
        if (KYX_STATUS s = call.fault()) return s;
        *request = KYX_ALARM_REQUEST{};
        request->words[0] = call.controller().settings.alarm;
        return KYX_STS_SUCCESS;
    });
}

KYX_STATUS WINAPI KyxBattery(KYX_HANDLE handle, DWORD level, KYX_BATTERY_INFO* info) {
    return serve("KyxBattery", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        call.args.level = level;
        if (!info || level != KYX_BATTERY_INFO_LEVEL) return KYX_STS_INVALID_PARAMETER;
        if (KYX_STATUS s = call.fault()) return s;
        *info = call.controller().battery;
        return KYX_STS_SUCCESS;
    });
}

KYX_STATUS WINAPI KyxGetCopyback(KYX_HANDLE handle, DWORD* enabled) {
    return KYX_READ("KyxGetCopyback", enabled, *enabled = c.settings.copyback;);
}

KYX_STATUS WINAPI KyxGetContainerOptions(KYX_HANDLE handle, KYX_CONTAINER_OPTIONS* options) {
    return KYX_READ("KyxGetContainerOptions", options,
                    if (!c.settings.hasOptions) return KYX_STS_FAILURE; *options = c.containerOptions;);
}

KYX_STATUS WINAPI KyxGetRaid6Options(KYX_HANDLE handle, KYX_RAID6_OPTIONS* options) {
    return KYX_READ("KyxGetRaid6Options", options,
                    if (!c.settings.hasRaid6Options) return KYX_STS_FAILURE; *options = c.raid6;);
}

KYX_STATUS WINAPI KyxGetAdapterSasPhyInfo(KYX_HANDLE handle, DWORD port, KYX_ADAPTER_SAS_PHY* phy) {
    return serve("KyxGetAdapterSasPhyInfo", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        call.args.index = port;
        if (!phy) return KYX_STS_INVALID_PARAMETER;
        if (KYX_STATUS s = call.fault()) return s;
        for (const KYX_ADAPTER_SAS_PHY& p : call.controller().phys)
            if (p.portNumber == port) {
                *phy = p;
                return KYX_STS_SUCCESS;
            }
        return KYX_STS_NO_SUCH_OBJECT;
    });
}

KYX_STATUS WINAPI KyxIsAdapterPausedEx(KYX_HANDLE handle, DWORD* paused) {
    return KYX_READ("KyxIsAdapterPausedEx", paused, *paused = c.settings.paused;);
}

// ---- Enumerations -------------------------------------------------------------------------------------

KYX_STATUS WINAPI KyxEnumChannels(KYX_HANDLE handle, KYX_CHANNEL_CALLBACK callback, void* context) {
    std::vector<std::pair<KYX_STATUS, KYX_CHANNEL_INFO>> records;
    KYX_STATUS status = serve("KyxEnumChannels", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        if (!callback) return KYX_STS_INVALID_PARAMETER;
        if (KYX_STATUS s = call.fault()) return s;
        for (const KYX_CHANNEL_INFO& ch : call.controller().channels)
            records.emplace_back(call.recordStatus(int64_t(records.size())), ch);
        call.args.count = int64_t(records.size());
        return KYX_STS_SUCCESS;
    });
    if (status == KYX_STS_SUCCESS)
        for (auto& [s, record] : records)
            if (!callback(s, &record, context)) break;
    return status;
}

KYX_STATUS WINAPI KyxEnumDiskSets(KYX_HANDLE handle, DWORD level, KYX_DISK_SET_CALLBACK callback, void* context) {
    std::vector<std::pair<KYX_STATUS, KYX_DISK_SET>> records;
    KYX_STATUS status = serve("KyxEnumDiskSets", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        call.args.level = level;
        if (!callback) return KYX_STS_INVALID_PARAMETER;
        if (KYX_STATUS s = call.fault()) return s;
        for (const DiskSet& ds : call.controller().diskSets)
            records.emplace_back(call.recordStatus(int64_t(records.size())), ds.record);
        call.args.count = int64_t(records.size());
        return KYX_STS_SUCCESS;
    });
    if (status == KYX_STS_SUCCESS)
        for (auto& [s, record] : records)
            if (!callback(s, &record, context)) break;
    return status;
}

KYX_STATUS WINAPI KyxEnumDiskSetMembers(KYX_HANDLE handle, ULONGLONG diskSetId, KYX_MEMBER_CALLBACK callback,
                                        void* context) {
    std::vector<std::pair<KYX_STATUS, KYX_DEVICE_LOCATION>> records;
    KYX_STATUS status = serve("KyxEnumDiskSetMembers", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        if (!callback) return KYX_STS_INVALID_PARAMETER;
        if (KYX_STATUS s = call.fault()) return s;
        DiskSet* ds = findDiskSet(call.controller(), diskSetId);
        if (!ds) return KYX_STS_NO_SUCH_OBJECT;
        for (const KYX_DEVICE_LOCATION& m : ds->members)
            records.emplace_back(call.recordStatus(int64_t(records.size())), fullLocation(call.controller(), m));
        call.args.count = int64_t(records.size());
        return KYX_STS_SUCCESS;
    });
    if (status == KYX_STS_SUCCESS)
        for (auto& [s, record] : records)
            if (!callback(s, &record, context)) break;
    return status;
}

KYX_STATUS WINAPI KyxGetDiskSetInfo(KYX_HANDLE handle, ULONGLONG diskSetId, KYX_DISK_SET* diskSet) {
    return KYX_READ("KyxGetDiskSetInfo", diskSet,
                    DiskSet* ds = findDiskSet(c, diskSetId); if (!ds) return KYX_STS_NO_SUCH_OBJECT;
                    *diskSet = ds->record;);
}

KYX_STATUS WINAPI KyxGetNextDiskSetName(KYX_HANDLE handle, DWORD length, CHAR* name) {
    return KYX_READ("KyxGetNextDiskSetName", name,
                    // The lowest "DiskSet<n>" that no disk set of the controller is labelled with.
                    std::string next;
                    for (unsigned n = 1;; ++n) {
                        next = "DiskSet" + std::to_string(n);
                        bool used = false;
                        for (const DiskSet& ds : c.diskSets)
                            if (next == ds.record.label) used = true;
                        if (!used) break;
                    }
                    if (length <= next.size()) return KYX_STS_BUFFER_TOO_SMALL;
                    std::memcpy(name, next.c_str(), next.size() + 1););
}

// ---- Enclosures ---------------------------------------------------------------------------------------

KYX_STATUS WINAPI KyxEnclosureMgt(KYX_HANDLE handle, KYX_ENCLOSURE_REQUEST* request) {
    Args a;
    if (request) {
        a.op = request->operation;
        a.sub = request->subCode;
        a.index = request->enclosureIndex;
        if (request->operation == KYX_EM_OP_SES) a.page = request->pageCode & 0xFF;
        bool isChange = (request->operation == KYX_EM_OP_SAFTE &&
                         (request->subCode == KYX_EM_SUB_ALARM_SOUND || request->subCode == KYX_EM_SUB_ALARM_QUIET ||
                          request->subCode == KYX_EM_SUB_IDENTIFY_ON || request->subCode == KYX_EM_SUB_IDENTIFY_OFF)) ||
                        (request->operation == KYX_EM_OP_SLOT &&
                         (request->subCode == KYX_EM_SUB_SLOT_IDENTIFY_ON ||
                          request->subCode == KYX_EM_SUB_SLOT_IDENTIFY_OFF)) ||
                        (request->operation == KYX_EM_OP_SES && request->subCode == KYX_EM_SUB_SES_SEND_PAGE);
        if (isChange) return change("KyxEnclosureMgt", handle, a);
    }
    return serve("KyxEnclosureMgt", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        call.args = a;
        call.args.adapter = call.controller().name();
        if (!request) return KYX_STS_INVALID_PARAMETER;
        Controller& c = call.controller();
        uint32_t op = request->operation, sub = request->subCode;
        if (op == KYX_EM_OP_COUNT) {
            call.args.index = -1;
            if (KYX_STATUS s = call.fault()) return s;
            request->enclosureCount = uint32_t(c.enclosures.size());
            return KYX_STS_SUCCESS;
        }
        if (op != KYX_EM_OP_INFO && op != KYX_EM_OP_SAFTE && op != KYX_EM_OP_SES) return KYX_STS_INVALID_PARAMETER;
        if (op == KYX_EM_OP_SAFTE && sub != KYX_EM_SUB_READ_CONFIG && sub != KYX_EM_SUB_READ_STATUS)
            return KYX_STS_INVALID_PARAMETER;
        if (op == KYX_EM_OP_SES && sub != KYX_EM_SUB_SES_READ_PAGE) return KYX_STS_INVALID_PARAMETER;
        if (KYX_STATUS s = call.fault()) return s;
        Enclosure* e = findEnclosure(c, request->enclosureIndex);
        if (!e) return KYX_STS_NO_SUCH_OBJECT;
        if (op == KYX_EM_OP_INFO) {
            request->enclosureType = e->ses ? KYX_ENCLOSURE_TYPE_SES : KYX_ENCLOSURE_TYPE_SAFTE;
            request->channel = e->channel;
            request->target = e->target;
            request->lun = e->lun;
            return KYX_STS_SUCCESS;
        }
        if (op == KYX_EM_OP_SAFTE) {
            if (e->ses) return KYX_STS_NO_SUCH_OBJECT;
            std::memset(request->data, 0, sizeof request->data);
            if (sub == KYX_EM_SUB_READ_CONFIG) request->config = e->config;
            else request->status = e->status;
            return KYX_STS_SUCCESS;
        }
        // SES page read into the caller's buffer: as much of the page as the buffer holds.
        if (!request->buffer || request->bufferLength == 0 || request->pageCode > 0xFF)
            return KYX_STS_INVALID_PARAMETER;
        if (e->types.empty()) return KYX_STS_NO_SUCH_OBJECT;
        std::vector<uint8_t> page = sesPage(*e, uint8_t(request->pageCode));
        if (page.empty()) return KYX_STS_NO_SUCH_OBJECT;
        std::memset(request->buffer, 0, request->bufferLength);
        std::memcpy(request->buffer, page.data(), std::min<size_t>(page.size(), request->bufferLength));
        return KYX_STS_SUCCESS;
    });
}

// ---- Devices ------------------------------------------------------------------------------------------

KYX_STATUS WINAPI KyxGetStorageDeviceInfo(KYX_HANDLE handle, DWORD level, const KYX_STORAGE_DEVICE* previous,
                                          KYX_STORAGE_DEVICE* device) {
    return serve("KyxGetStorageDeviceInfo", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        call.args.level = level;
        if (!device || level > 1) return KYX_STS_INVALID_PARAMETER;
        auto& devices = call.controller().devices;
        size_t next = 0;
        if (previous) {
            next = devices.size() + 1;
            for (size_t i = 0; i < devices.size(); ++i)
                if (sameLocation(devices[i].record.location, previous->location)) next = i + 1;
            if (next > devices.size()) {
                call.args.location(previous->location);
                return KYX_STS_NO_SUCH_OBJECT;  // the previous record names no device
            }
        }
        if (next == devices.size()) return KYX_STS_NO_SUCH_OBJECT;  // past the last
        call.args.location(devices[next].record.location);
        if (KYX_STATUS s = call.fault()) return s;
        *device = devices[next].record;
        return KYX_STS_SUCCESS;
    });
}

KYX_STATUS WINAPI KyxGetSmartDeviceInfo(KYX_HANDLE handle, DWORD level, const KYX_STORAGE_DEVICE* device,
                                        KYX_SMART_INFO* smart) {
    return serve("KyxGetSmartDeviceInfo", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        call.args.level = level;
        if (!device || !smart) return KYX_STS_INVALID_PARAMETER;
        call.args.location(device->location);
        if (KYX_STATUS s = call.fault()) return s;
        Device* d = findDevice(call.controller(), device->location);
        if (!d) return KYX_STS_NO_SUCH_OBJECT;
        if (!d->hasSmart) return KYX_STS_FAILURE;
        *smart = d->smart;
        return KYX_STS_SUCCESS;
    });
}

KYX_STATUS WINAPI KyxGetDiskSasPhyInfo(KYX_HANDLE handle, const KYX_STORAGE_DEVICE* device, KYX_DISK_SAS_PHY* first,
                                       KYX_DISK_SAS_PHY* second) {
    return serve("KyxGetDiskSasPhyInfo", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        if (!device || !first || !second) return KYX_STS_INVALID_PARAMETER;
        call.args.location(device->location);
        if (KYX_STATUS s = call.fault()) return s;
        Device* d = findDevice(call.controller(), device->location);
        if (!d) return KYX_STS_NO_SUCH_OBJECT;
        if (d->phys.empty()) return KYX_STS_FAILURE;  // not attached through SAS
        *first = d->phys[0];
        *second = d->phys.size() > 1 ? d->phys[1] : KYX_DISK_SAS_PHY{};
        return KYX_STS_SUCCESS;
    });
}

KYX_STATUS WINAPI KyxFailoverSpace(KYX_HANDLE handle, const KYX_CONTAINER_INFO* container, DWORD operation,
                                   DWORD* count, KYX_FAILOVER_ENTRY* entries) {
    Args a;
    a.op = operation;
    if (container) a.container = container->key.number;
    switch (operation) {
    case KYX_FF_ADDFAILOVER: case KYX_FF_REMOVEFAILOVER: case KYX_FF_ADD_GLOBAL_SPARE:
    case KYX_FF_REMOVE_GLOBAL_SPARE: case KYX_FF_ADD_CANDIDATE_SPARE: case KYX_FF_REMOVE_CANDIDATE_SPARE:
        return change("KyxFailoverSpace", handle, a);
    default:
        break;
    }
    return serve("KyxFailoverSpace", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        a.adapter = call.args.adapter;
        call.args = a;
        if (operation != KYX_FF_GETFAILOVER && operation != KYX_FF_GET_GLOBAL_SPARE) return KYX_STS_INVALID_PARAMETER;
        if (!count || (*count > 0 && !entries)) return KYX_STS_INVALID_PARAMETER;
        if (operation == KYX_FF_GETFAILOVER && !container) return KYX_STS_INVALID_PARAMETER;
        if (KYX_STATUS s = call.fault()) return s;
        Controller& c = call.controller();
        if (operation == KYX_FF_GETFAILOVER && !findContainer(c, container->key.number)) return KYX_STS_NO_SUCH_OBJECT;
        std::vector<KYX_DEVICE_LOCATION> found;
        for (const Spare& sp : c.spares) {
            bool wanted = operation == KYX_FF_GET_GLOBAL_SPARE
                              ? sp.kind == SpareKind::Global
                              : sp.kind == SpareKind::Dedicated && sp.container == container->key.number;
            if (wanted) found.push_back(fullLocation(c, sp.location));
        }
        call.args.count = int64_t(found.size());
        if (found.size() > *count) {
            *count = DWORD(found.size());
            return KYX_STS_BUFFER_TOO_SMALL;
        }
        for (size_t i = 0; i < found.size(); ++i) entries[i] = found[i];
        *count = DWORD(found.size());
        return KYX_STS_SUCCESS;
    });
}

// ---- Containers ---------------------------------------------------------------------------------------

KYX_STATUS WINAPI KyxGetContainerInfo2(KYX_HANDLE handle, DWORD level, const KYX_CONTAINER_INFO* previous,
                                       KYX_CONTAINER_INFO* container, DWORD size) {
    return serve("KyxGetContainerInfo2", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        call.args.level = level;
        if (!container || level > 1 || (level == 0 && !previous)) return KYX_STS_INVALID_PARAMETER;
        auto& list = call.controller().containers;
        size_t at = 0;
        if (previous) {
            call.args.container = previous->key.number;
            at = list.size() + 1;
            for (size_t i = 0; i < list.size(); ++i)
                if (list[i].record.key.number == previous->key.number) at = level == 0 ? i : i + 1;
            if (at > list.size()) return KYX_STS_NO_SUCH_OBJECT;
        }
        if (at == list.size()) return KYX_STS_NO_SUCH_OBJECT;
        const Container& k = list[at];
        call.args.container = k.record.key.number;
        if (KYX_STATUS s = call.fault()) return s;
        size_t needed = KYX_CONTAINER_INFO_SIZE(k.partitions.size());
        if (size < needed) return KYX_STS_BUFFER_TOO_SMALL;
        // Only the record's own bytes: the caller's buffer may be no longer than that.
        std::memcpy(static_cast<void*>(container), &k.record, needed);
        return KYX_STS_SUCCESS;
    });
}

KYX_STATUS WINAPI KyxContainerGetCacheParams(KYX_HANDLE handle, const KYX_CONTAINER_INFO* container,
                                             KYX_CACHE_PARAMS* params) {
    return serve("KyxContainerGetCacheParams", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        if (!container || !params) return KYX_STS_INVALID_PARAMETER;
        call.args.container = container->key.number;
        if (KYX_STATUS s = call.fault()) return s;
        Container* k = findContainer(call.controller(), container->key.number);
        if (!k) return KYX_STS_NO_SUCH_OBJECT;
        *params = k->cache;
        return KYX_STS_SUCCESS;
    });
}

KYX_STATUS WINAPI KyxContainerSetCacheParams(KYX_HANDLE handle, const KYX_CONTAINER_INFO* container,
                                             const KYX_CACHE_PARAMS* params) {
    (void)params;
    Args a;
    if (container) a.container = container->key.number;
    return change("KyxContainerSetCacheParams", handle, a);
}

KYX_STATUS WINAPI KyxGetKyxPartitionInfo(KYX_HANDLE handle, DWORD level, const KYX_PARTITION_ENTRY* partition,
                                         KYX_PARTITION_INFO* info) {
    return serve("KyxGetKyxPartitionInfo", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        call.args.level = level;
        if (!partition || !info || level != 0) return KYX_STS_INVALID_PARAMETER;
        call.args.channel = partition->channel, call.args.target = partition->target, call.args.lun = partition->lun;
        const Partition* found = nullptr;
        for (const Container& k : call.controller().containers) {
            if (!k.record.diskLevel) continue;
            for (const Partition& p : k.partitions)
                if (p.entry.channel == partition->channel && p.entry.target == partition->target &&
                    p.entry.lun == partition->lun && p.entry.start == partition->start && !found) {
                    found = &p;
                    call.args.container = k.record.key.number;
                }
        }
        if (KYX_STATUS s = call.fault()) return s;
        if (!found) return KYX_STS_NO_SUCH_OBJECT;
        *info = found->info;
        return KYX_STS_SUCCESS;
    });
}

KYX_STATUS WINAPI KyxContainer(KYX_HANDLE handle, const KYX_CONTAINER_INFO* container, DWORD operation,
                               void* argument) {
    Args a;
    a.op = operation;
    if (container) a.container = container->key.number;
    switch (operation) {
    case KYX_CO_SET_DELAY: case KYX_CO_ZERO_ALWAYS: case KYX_CO_DELETE_UNCONDITIONAL: case KYX_CO_SCRUB:
    case KYX_CO_SET_LABEL: case KYX_CO_SCRUB_NO_FIX: case KYX_CO_RESTART_MORPH: case KYX_CO_RESTORE_CONTAINER:
        return change("KyxContainer", handle, a);
    default:
        break;
    }
    return serve("KyxContainer", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        a.adapter = call.args.adapter;
        call.args = a;
        if (operation != KYX_CO_GET_SNAPSHOT_TARGETS || !container || !argument) return KYX_STS_INVALID_PARAMETER;
        if (KYX_STATUS s = call.fault()) return s;
        Controller& c = call.controller();
        if (!findContainer(c, container->key.number)) return KYX_STS_NO_SUCH_OBJECT;
        // The snapshots taken of this container: the containers that name it as their snapshot partner.
        ULONGLONG targets = 0;
        for (const Container& k : c.containers)
            if (k.record.key.number != container->key.number && (k.record.type == 5 || k.record.type == 6) &&
                k.record.snapshotPartner == container->key.number)
                ++targets;
        std::memcpy(argument, &targets, sizeof targets);
        return KYX_STS_SUCCESS;
    });
}

// ---- SCSI pass-through --------------------------------------------------------------------------------

KYX_STATUS WINAPI KyxSendScsiCommand(KYX_HANDLE handle, const KYX_STORAGE_DEVICE* device, const BYTE* cdb,
                                     DWORD cdbLength, void* data, DWORD* dataLength, DWORD direction,
                                     DWORD wantSense, BYTE* sense, DWORD senseSize, DWORD* scsiStatus) {
    return serve("KyxSendScsiCommand", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        if (!device || !cdb || !scsiStatus || cdbLength < 6 || cdbLength > 16 || direction > KYX_DIR_OUT ||
            (direction != KYX_DIR_NONE && (!data || !dataLength)))
            return KYX_STS_INVALID_PARAMETER;
        call.args.location(device->location);
        call.args.op = cdb[0];
        if ((cdb[0] == 0x12 && (cdb[1] & 1)) || cdb[0] == 0x1C) call.args.page = cdb[2];
        if (KYX_STATUS s = call.fault()) return s;
        Controller& c = call.controller();
        Device* d = findDevice(c, device->location);
        if (!d) return KYX_STS_NO_SUCH_OBJECT;
        const Enclosure* enclosure = nullptr;
        for (const Enclosure& e : c.enclosures)
            if (e.channel == d->record.location.channel && e.target == d->record.location.target &&
                e.lun == d->record.location.lun)
                enclosure = &e;
        ScsiAnswer answer = scsiCommand(*d, enclosure, cdb, cdbLength, direction == KYX_DIR_IN);
        DWORD capacity = direction == KYX_DIR_NONE ? 0 : *dataLength;
        size_t moved = std::min<size_t>(answer.data.size(), capacity);
        if (moved) std::memcpy(data, answer.data.data(), moved);
        if (dataLength) *dataLength = DWORD(moved);
        call.args.count = int64_t(moved);
        *scsiStatus = answer.status;
        if (answer.status == KYX_SCSI_STS_GOOD && answer.data.size() > capacity) *scsiStatus = KYX_SCSI_STS_OVERRUN;
        else if (answer.status == KYX_SCSI_STS_GOOD && moved < capacity) *scsiStatus = KYX_SCSI_STS_UNDERRUN;
        if (answer.status == KYX_SCSI_STS_CHECK_CONDITION && wantSense && sense && senseSize) {
            std::memset(sense, 0, senseSize);
            std::memcpy(sense, answer.sense, std::min<size_t>(senseSize, sizeof answer.sense));
        }
        return KYX_STS_SUCCESS;
    });
}

// ---- Tasks, events and logs ---------------------------------------------------------------------------
// The machine of this simulator runs no tasks and queues no events; its logs are empty.

KYX_STATUS WINAPI KyxGetTaskList(KYX_HANDLE handle, const KYX_STORAGE_DEVICE* device, DWORD container,
                                 KYX_TASK_ENTRY* entries, DWORD* count, DWORD capacity) {
    return serve("KyxGetTaskList", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        if (device) call.args.location(device->location);
        if (container != KYX_NO_CONTAINER) call.args.container = container;
        if (!count || (capacity > 0 && !entries)) return KYX_STS_INVALID_PARAMETER;
        if (KYX_STATUS s = call.fault()) return s;
        *count = 0;
        return KYX_STS_SUCCESS;
    });
}

KYX_STATUS WINAPI KyxGetTaskDetails(KYX_HANDLE handle, DWORD taskId, KYX_TASK_DETAILS* details) {
    return serve("KyxGetTaskDetails", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        call.args.index = taskId;
        if (!details) return KYX_STS_INVALID_PARAMETER;
        if (KYX_STATUS s = call.fault()) return s;
        return KYX_STS_NO_SUCH_OBJECT;
    });
}

KYX_STATUS WINAPI KyxPollForEvent(KYX_HANDLE handle, DWORD capacity, KYX_EVENT_RECORD* event) {
    return serve("KyxPollForEvent", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        call.args.count = capacity;
        if (!event || capacity < sizeof(KYX_EVENT_RECORD)) return KYX_STS_INVALID_PARAMETER;
        if (KYX_STATUS s = call.fault()) return s;
        return KYX_STS_NO_EVENT;
    });
}

KYX_STATUS WINAPI KyxGetNvramEventLog(KYX_HANDLE handle, DWORD size, KYX_NVRAM_LOG* log) {
    return serve("KyxGetNvramEventLog", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        call.args.count = size;
        if (!log || size < sizeof(KYX_NVRAM_LOG)) return KYX_STS_INVALID_PARAMETER;
        if (KYX_STATUS s = call.fault()) return s;
        std::memset(log, 0, sizeof *log);
        return KYX_STS_SUCCESS;
    });
}

KYX_STATUS WINAPI KyxGetDeadDriveLog(KYX_HANDLE handle, DWORD* count, KYX_DEAD_DRIVE_ENTRY* entries) {
    return serve("KyxGetDeadDriveLog", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        if (!count || (*count > 0 && !entries)) return KYX_STS_INVALID_PARAMETER;
        call.args.count = *count;
        if (KYX_STATUS s = call.fault()) return s;
        *count = 0;
        return KYX_STS_SUCCESS;
    });
}

KYX_STATUS WINAPI KyxGetDriveErrorTable(KYX_HANDLE handle, DWORD* count, KYX_DRIVE_ERROR_ENTRY* entries) {
    return serve("KyxGetDriveErrorTable", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        if (!count || (*count > 0 && !entries)) return KYX_STS_INVALID_PARAMETER;
        call.args.count = *count;
        if (KYX_STATUS s = call.fault()) return s;
        *count = 0;
        return KYX_STS_SUCCESS;
    });
}

// ---- Changes ------------------------------------------------------------------------------------------

KYX_STATUS WINAPI KyxStorageDevice(KYX_HANDLE handle, const KYX_STORAGE_DEVICE* device, DWORD operation,
                                   KYX_SD_ARGUMENT* argument) {
    Args a;
    a.op = operation;
    if (device) a.location(device->location);
    if (operation != KYX_SDO_BLINK_DRIVE) return change("KyxStorageDevice", handle, a);
    // Blinking a drive's light is allowed on the read-only handle.
    return serve("KyxStorageDevice", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        a.adapter = call.args.adapter;
        call.args = a;
        if (!device || !argument) return KYX_STS_INVALID_PARAMETER;
        if (KYX_STATUS s = call.fault()) return s;
        Device* d = findDevice(call.controller(), device->location);
        if (!d) return KYX_STS_NO_SUCH_OBJECT;
        d->record.isBlinking = argument->words[2] != 0;
        call.changed();
        return KYX_STS_SUCCESS;
    });
}

KYX_STATUS WINAPI KyxDiskSet(KYX_HANDLE handle, ULONGLONG* diskSetId, DWORD operation, KYX_DISK_SET_REQUEST* request) {
    (void)diskSetId;
    (void)request;
    Args a;
    a.op = operation;
    return change("KyxDiskSet", handle, a);
}

KYX_STATUS WINAPI KyxCreatePrimaryContainer(KYX_HANDLE handle, DWORD* containerNumber, DWORD type, const CHAR* name,
                                            DWORD memberCount, const KYX_PARTITION_SPEC* partitions,
                                            DWORD stripeBytes, const KYX_CACHE_PARAMS* cache) {
    (void)containerNumber, (void)name, (void)partitions, (void)stripeBytes, (void)cache;
    Args a;
    a.op = type;
    a.count = memberCount;
    return change("KyxCreatePrimaryContainer", handle, a);
}

KYX_STATUS WINAPI KyxCreateSecondaryContainer(KYX_HANDLE handle, DWORD* containerNumber, DWORD type,
                                              const CHAR* name, DWORD memberCount, const KYX_CONTAINER_KEY* members,
                                              DWORD stripeBytes) {
    (void)containerNumber, (void)name, (void)members, (void)stripeBytes;
    Args a;
    a.op = type;
    a.count = memberCount;
    return change("KyxCreateSecondaryContainer", handle, a);
}

KYX_STATUS WINAPI KyxCreateRAID50(KYX_HANDLE handle, DWORD* containerNumber, DWORD type, const CHAR* name,
                                  DWORD membersPerGroup, DWORD memberCount, const KYX_PARTITION_SPEC* partitions,
                                  DWORD stripeBytes, const KYX_CACHE_PARAMS* cache) {
    (void)containerNumber, (void)name, (void)membersPerGroup, (void)partitions, (void)stripeBytes, (void)cache;
    Args a;
    a.op = type;
    a.count = memberCount;
    return change("KyxCreateRAID50", handle, a);
}

KYX_STATUS WINAPI KyxCreateRAID60(KYX_HANDLE handle, DWORD* containerNumber, DWORD type, const CHAR* name,
                                  DWORD membersPerGroup, DWORD memberCount, const KYX_PARTITION_SPEC* partitions,
                                  DWORD stripeBytes, const KYX_CACHE_PARAMS* cache) {
    (void)containerNumber, (void)name, (void)membersPerGroup, (void)partitions, (void)stripeBytes, (void)cache;
    Args a;
    a.op = type;
    a.count = memberCount;
    return change("KyxCreateRAID60", handle, a);
}

KYX_STATUS WINAPI KyxMorphContainer(KYX_HANDLE handle, const KYX_CONTAINER_INFO* container, DWORD newType,
                                    DWORD memberCount, const KYX_DEVICE_LOCATION* members, DWORD stripeBytes,
                                    ULONGLONG newSize, DWORD reserved) {
    (void)members, (void)stripeBytes, (void)newSize, (void)reserved;
    Args a;
    a.op = newType;
    a.count = memberCount;
    if (container) a.container = container->key.number;
    return change("KyxMorphContainer", handle, a);
}

KYX_STATUS WINAPI KyxInitStorageDeviceForKyx(KYX_HANDLE handle, DWORD one, const KYX_STORAGE_DEVICE* device,
                                             DWORD one2) {
    (void)one, (void)one2;
    Args a;
    if (device) a.location(device->location);
    return change("KyxInitStorageDeviceForKyx", handle, a);
}

KYX_STATUS WINAPI KyxFailPartition(KYX_HANDLE handle, DWORD one, const KYX_PARTITION_INFO* partition) {
    (void)one;
    Args a;
    if (partition) {
        a.channel = partition->entry.channel, a.target = partition->entry.target, a.lun = partition->entry.lun;
        a.container = partition->containerNumber;
    }
    return change("KyxFailPartition", handle, a);
}

KYX_STATUS WINAPI KyxSnapshot(KYX_HANDLE handle, DWORD operation, const KYX_CONTAINER_INFO* source,
                              const KYX_CONTAINER_INFO* target, KYX_SNAPSHOT_OPTIONS* options, DWORD reserved) {
    (void)target, (void)options, (void)reserved;
    Args a;
    a.op = operation;
    if (source) a.container = source->key.number;
    return change("KyxSnapshot", handle, a);
}

KYX_STATUS WINAPI KyxTask(KYX_HANDLE handle, DWORD taskId, DWORD operation) {
    Args a;
    a.op = operation;
    a.index = taskId;
    return change("KyxTask", handle, a);
}

KYX_STATUS WINAPI KyxResetNvramEventLog(KYX_HANDLE handle) { return change("KyxResetNvramEventLog", handle); }
KYX_STATUS WINAPI KyxClearDeadDriveLog(KYX_HANDLE handle) { return change("KyxClearDeadDriveLog", handle); }
KYX_STATUS WINAPI KyxClearDriveErrorTable(KYX_HANDLE handle) { return change("KyxClearDriveErrorTable", handle); }

KYX_STATUS WINAPI KyxPauseResumeIo(KYX_HANDLE handle, DWORD timeout) {
    Args a;
    a.count = timeout;
    return change("KyxPauseResumeIo", handle, a);
}

KYX_STATUS WINAPI KyxVerifyContainer(KYX_HANDLE handle, DWORD enable) {
    Args a;
    a.op = enable;
    return change("KyxVerifyContainer", handle, a);
}

KYX_STATUS WINAPI KyxVerifyContainer2(KYX_HANDLE handle, DWORD operation, KYX_VERIFY_REQUEST* request) {
    (void)request;
    Args a;
    a.op = operation;
    return change("KyxVerifyContainer2", handle, a);
}

KYX_STATUS WINAPI KyxNvram(KYX_HANDLE handle, DWORD operation, KYX_NVRAM_REQUEST* request) {
    (void)request;
    Args a;
    a.op = operation;
    return change("KyxNvram", handle, a);
}

KYX_STATUS WINAPI KyxSetCopyback(KYX_HANDLE handle, DWORD enable) {
    Args a;
    a.op = enable;
    return change("KyxSetCopyback", handle, a);
}

KYX_STATUS WINAPI KyxCreateUFIfromFile(KYX_HANDLE handle, const CHAR* fileName, void* image) {
    (void)fileName, (void)image;
    return change("KyxCreateUFIfromFile", handle);
}

KYX_STATUS WINAPI KyxUpdateFlashImages(void* image, DWORD one, KYX_HANDLE handle) {
    (void)image, (void)one;
    return change("KyxUpdateFlashImages", handle);
}

KYX_STATUS WINAPI KyxOnlineDiskDiagnostic(KYX_HANDLE handle, const KYX_STORAGE_DEVICE* device, DWORD operation,
                                          DISK_DIAGNOSTIC_STATE* state) {
    (void)state;
    Args a;
    a.op = operation;
    if (device) a.location(device->location);
    return change("KyxOnlineDiskDiagnostic", handle, a);
}

KYX_STATUS WINAPI KyxOnlineControllerDiagnostic(KYX_HANDLE handle) {
    return change("KyxOnlineControllerDiagnostic", handle);
}

// Unloading closes whatever the process left open.
KYX_STATUS WINAPI KyxUnloadAPI(void) {
    Call call("KyxUnloadAPI", nullptr);
    int pid = ::getpid();
    size_t before = call.state().handles.size();
    std::erase_if(call.state().handles, [&](const Handle& h) { return h.pid == pid; });
    call.args.count = int64_t(before - call.state().handles.size());
    if (call.args.count) call.changed();
    return call.finish(KYX_STS_SUCCESS);
}

}  // extern "C"
