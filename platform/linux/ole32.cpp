// ole32: apartments, the task allocator, GUIDs and their text, process security and class objects
// registered in this process.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <vector>

#include "platform/linux/internal.h"
#include "platform/hosted.h"
#include "platform/sim_com.h"

// Simulates the COM runtime inside one real process, where hosted programs stand in for separate
// processes. Servers register class objects in one shared table; an activation searches it, starts
// the registered server if needed, and waits on the table's condition variable until the class
// appears or the server ends. Per-thread apartment state decides whether a thread may call in at
// all. Failure switches let tests make allocation and GUID creation fail, and each
// CoInitializeSecurity call is appended to a log that can be read back. Object references are
// released only after the table's lock is let go.
extern "C" const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
extern "C" const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000,
                                          {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

// ---- apartments ----

using stor::platform::detail::SimProcess;
using stor::platform::detail::currentProcess;

// initCount counts the nested CoInitializeEx calls of this thread; kind and process matter only
// while it is above zero. The process is held so that CoUninitialize lowers the same counter that
// CoInitializeEx raised, whatever process the thread counts as by then.
struct Apartment {
    int initCount = 0;
    DWORD kind = COINIT_MULTITHREADED;
    std::shared_ptr<SimProcess> process;  // whose multithreaded apartment the thread joined
};
thread_local Apartment apartment;

// A thread may use COM when it joined an apartment, or implicitly while its process has an MTA.
bool comUsable() { return apartment.initCount > 0 || currentProcess()->mtaThreads.load() > 0; }

// ---- failure switches ----

struct FailureSwitch {
    std::mutex mutex;
    unsigned skip = 0;
    unsigned count = 0;
    HRESULT result = E_FAIL;

    // Uses up one step of the switch per call. With skip 2 and count 1 the first two calls pass,
    // the third fails, and later ones pass again. While count is 0 the switch is off and skip is
    // left alone.
    bool fails() {
        std::lock_guard lock(mutex);
        if (count == 0) return false;
        if (skip > 0) {
            --skip;
            return false;
        }
        --count;
        return true;
    }
};
// Allocated once and never destroyed, so allocations made while the program exits still find a
// live mutex.
FailureSwitch& allocFailures() {
    static auto* s = new FailureSwitch;
    return *s;
}
FailureSwitch& guidFailures() {
    static auto* s = new FailureSwitch;
    return *s;
}

// ---- class objects ----

struct Registration {
    DWORD cookie = 0;
    CLSID clsid{};
    // The table holds one reference, taken in CoRegisterClassObject; whoever removes the entry
    // must release it, after letting go of the table's lock.
    IUnknown* object = nullptr;
    DWORD context = 0;
    DWORD flags = 0;
    bool used = false;       // a single-use registration that has served once
    bool suspended = false;  // REGCLS_SUSPENDED or CoSuspendClassObjects, until CoResumeClassObjects
    std::shared_ptr<SimProcess> owner;
};

// A hosted server that suspended its class objects (its server lock count reached zero) and has not ended:
// it is about to go, so an activation of a class it served waits for it to end and starts a new one.
struct Stopping {
    std::shared_ptr<SimProcess> process;
    std::vector<CLSID> classes;
};

// One mutex guards all the fields. Whoever changes something an activation may be waiting for must
// also signal `changed`, or that activation sleeps until its deadline.
struct ClassTable {
    std::mutex mutex;
    std::condition_variable changed;  // a registration came, went or was resumed; a server ended
    std::vector<Registration> entries;
    std::vector<Stopping> stopping;
    std::vector<std::pair<CLSID, std::shared_ptr<SimProcess>>> launching;  // started, not registered yet
    // Keyed by plain pointer, so comProcessEnded has to erase the entry; otherwise a later process
    // at the same address would inherit the classes.
    std::map<SimProcess*, std::vector<CLSID>> served;                     // classes each process registered
    DWORD nextCookie = 1;
};
ClassTable& classTable() {
    static auto* t = new ClassTable;  // never destroyed: objects may be revoked during exit
    return *t;
}

int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// ---- the security record ----

std::string securityLogPath() { return stor::platform::detail::rootFolder("com") + "/security.log"; }

// Writes the revision, then type:flags:mask:sid for each entry, parted by spaces. An ACL of
// revision 2 with one allow entry of mask 3 for everyone gives "2 0:0:3:S-1-1-0". readComSecurity
// parses this form, so the two must change together.
std::string aclText(const ACL* acl) {
    std::ostringstream out;
    out << static_cast<int>(acl->AclRevision);
    auto* bytes = reinterpret_cast<const BYTE*>(acl);
    size_t offset = sizeof(ACL);
    // AceCount alone does not end the walk: it also stops once the next header would reach past
    // AclSize.
    for (WORD i = 0; i < acl->AceCount && offset + sizeof(ACE_HEADER) <= acl->AclSize; ++i) {
        ACE_HEADER header;
        std::memcpy(&header, bytes + offset, sizeof header);
        // An entry smaller than its own header, size 0 above all, would keep the offset from
        // moving on properly, so the walk ends here.
        if (header.AceSize < sizeof(ACE_HEADER)) break;
        DWORD mask = 0;
        std::string sid;
        if (header.AceSize >= offsetof(ACCESS_ALLOWED_ACE, SidStart)) {
            std::memcpy(&mask, bytes + offset + offsetof(ACCESS_ALLOWED_ACE, Mask), sizeof mask);
            sid = stor::platform::sidToText(const_cast<BYTE*>(bytes + offset + offsetof(ACCESS_ALLOWED_ACE, SidStart)));
        }
        // The dash keeps the fourth part non-empty; without it the reader's sscanf would match
        // only three parts and drop the entry.
        out << ' ' << static_cast<int>(header.AceType) << ':' << static_cast<int>(header.AceFlags) << ':' << mask
            << ':' << (sid.empty() ? "-" : sid);
        offset += header.AceSize;
    }
    return out.str();
}

// Appends one line of tab-separated key=value fields, for failed calls as well. The text is built
// before the file lock is taken, so the lock covers only the write.
void recordSecurity(PSECURITY_DESCRIPTOR descriptor, LONG cAuthSvc, DWORD authn, DWORD imp, DWORD caps,
                    HRESULT result) {
    using stor::platform::detail::FileLock;
    std::ostringstream line;
    std::string program = currentProcess()->program;
    line << "program=" << (program.empty() ? "-" : program) << "\tresult=" << result << "\tauthsvc=" << cAuthSvc << "\tauthn=" << authn << "\timp=" << imp
         << "\tcaps=" << caps;
    auto* sd = static_cast<const SECURITY_DESCRIPTOR*>(descriptor);
    // Only an absolute descriptor holds pointers. A self-relative one stores offsets in their
    // place, so its owner, group and DACL are not followed and just its form is noted.
    if (sd && !(sd->Control & SE_SELF_RELATIVE)) {
        std::string owner = sd->Owner ? stor::platform::sidToText(sd->Owner) : "";
        std::string group = sd->Group ? stor::platform::sidToText(sd->Group) : "";
        line << "\towner=" << owner << "\tgroup=" << group;
        // Three cases stay apart in the log: no dacl field when none is present, "null" for a null
        // DACL, which grants everyone access, and a bare revision for an empty one, which grants
        // nobody.
        if (sd->Control & SE_DACL_PRESENT) line << "\tdacl=" << (sd->Dacl ? aclText(sd->Dacl) : "null");
    } else if (sd) {
        line << "\tselfrelative=1";
    }
    FileLock lock(securityLogPath() + ".lock");
    std::ofstream out(securityLogPath(), std::ios::app);
    out << line.str() << '\n';
}

}  // namespace

// ---- test and simulator side ----

namespace stor::platform {

void failCoTaskMemAlloc(unsigned skip, unsigned count) {
    auto& s = allocFailures();
    std::lock_guard lock(s.mutex);
    s.skip = skip;
    s.count = count;
}

void failCoCreateGuid(unsigned skip, unsigned count, HRESULT result) {
    auto& s = guidFailures();
    std::lock_guard lock(s.mutex);
    s.skip = skip;
    s.count = count;
    s.result = result;
}

// Clears the host's security flag and lock count and empties the whole table, whoever owns the
// entries. nextCookie keeps counting, so a cookie from before the reset does not match a
// registration made after it. Apartments are left as they are.
void resetComProcessState() {
    detail::hostProcess()->comSecurity = false;
    detail::hostProcess()->serverLocks = 0;
    std::vector<IUnknown*> released;
    {
        auto& table = classTable();
        std::lock_guard lock(table.mutex);
        for (auto& entry : table.entries) released.push_back(entry.object);
        table.entries.clear();
        table.stopping.clear();
        table.launching.clear();
        table.served.clear();
        table.changed.notify_all();
    }
    // Release may run an object's destructor, which could call back into this file; under the
    // table's non-recursive mutex that would deadlock.
    for (IUnknown* object : released) object->Release();
}

// Byte 1 holds the number of sub-authorities, bytes 2 to 7 the authority with the highest byte
// first, and the sub-authorities follow from byte 8, four bytes each. Authority bytes 0 0 0 0 0 5
// with sub-authorities 32 and 544 give "S-1-5-32-544". A null or invalid SID gives an empty
// string.
std::string sidToText(PSID sid) {
    if (!sid || !IsValidSid(sid)) return {};
    auto* bytes = static_cast<const BYTE*>(sid);
    uint64_t authority = 0;
    for (int i = 0; i < 6; ++i) authority = (authority << 8) | bytes[2 + i];
    std::string text = "S-1-" + std::to_string(authority);
    for (int i = 0; i < bytes[1]; ++i) {
        DWORD sub;
        // Copied rather than read through a cast pointer, as the SID may lie at an unaligned
        // address.
        std::memcpy(&sub, bytes + 8 + 4 * i, 4);
        text += "-" + std::to_string(sub);
    }
    return text;
}

// Reads the lines of recordSecurity back. Fields are matched by key, so their order does not
// matter, unknown keys are ignored, and a missing key leaves the record's default.
std::vector<ComSecurityRecord> readComSecurity() {
    std::vector<ComSecurityRecord> records;
    detail::FileLock lock(securityLogPath() + ".lock");
    std::ifstream in(securityLogPath());
    for (std::string line; std::getline(in, line);) {
        ComSecurityRecord record;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) {
            size_t eq = field.find('=');
            if (eq == std::string::npos) continue;
            std::string key = field.substr(0, eq), value = field.substr(eq + 1);
            if (key == "program") record.program = value == "-" ? "" : value;
            if (key == "result") record.result = static_cast<HRESULT>(std::stol(value));
            if (key == "authsvc") record.authServiceCount = static_cast<LONG>(std::stol(value));
            if (key == "authn") record.authnLevel = static_cast<DWORD>(std::stoul(value));
            if (key == "imp") record.impLevel = static_cast<DWORD>(std::stoul(value));
            if (key == "caps") record.capabilities = static_cast<DWORD>(std::stoul(value));
            // The owner field is written for every absolute descriptor, even with an empty value,
            // so its presence alone shows that a descriptor was passed.
            if (key == "owner") record.owner = value, record.hasDescriptor = true;
            if (key == "group") record.group = value;
            if (key == "selfrelative") record.hasDescriptor = true;
            if (key == "dacl") {
                record.daclPresent = true;
                if (value == "null") {
                    record.daclNull = true;
                    // Goes on with the next field: a null DACL has no revision and no entries to
                    // parse.
                    continue;
                }
                std::istringstream aces(value);
                int revision = 0;
                aces >> revision;
                record.daclRevision = static_cast<BYTE>(revision);
                for (std::string ace; aces >> ace;) {
                    ComAce entry;
                    unsigned type = 0, flags = 0;
                    char sid[128] = {};
                    // The width of 127 leaves room for the terminator in the 128-byte buffer. An
                    // entry that does not match all four parts is skipped.
                    if (std::sscanf(ace.c_str(), "%u:%u:%u:%127s", &type, &flags, &entry.mask, sid) != 4) continue;
                    entry.type = static_cast<BYTE>(type);
                    entry.flags = static_cast<BYTE>(flags);
                    entry.sid = sid;
                    record.dacl.push_back(entry);
                }
            }
        }
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace stor::platform

// ---- apartments ----

HRESULT WINAPI CoInitializeEx(LPVOID, DWORD dwCoInit) {
    // Only the apartment bit counts; other flags are dropped. A value of 6, apartment threading
    // with OLE1 DDE disabled, becomes 2, and a value without that bit means multithreaded.
    DWORD kind = dwCoInit & COINIT_APARTMENTTHREADED;
    if (apartment.initCount > 0) {
        // A refused call is not counted, so the caller must not balance it with CoUninitialize.
        // The S_FALSE below is counted and does need its match.
        if (apartment.kind != kind) return RPC_E_CHANGED_MODE;
        ++apartment.initCount;
        return S_FALSE;
    }
    apartment.kind = kind;
    apartment.initCount = 1;
    apartment.process = currentProcess();
    // Raised once per thread, not per nested call. While it is above zero, comUsable also lets in
    // threads of that process that never initialized COM.
    if (kind == COINIT_MULTITHREADED) ++apartment.process->mtaThreads;
    return S_OK;
}

// Only the call that brings the count to zero leaves the apartment. Calls beyond that are ignored,
// so the process counter cannot be lowered twice for one thread.
void WINAPI CoUninitialize() {
    if (apartment.initCount == 0) return;
    if (--apartment.initCount == 0) {
        if (apartment.kind == COINIT_MULTITHREADED) --apartment.process->mtaThreads;
        apartment.process.reset();
    }
}

// ---- memory and identifiers ----

LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb) {
    if (allocFailures().fails()) return nullptr;
    // malloc(0) may return null, which callers would take for a failure, so an empty request gets
    // one byte.
    return std::malloc(cb ? cb : 1);
}

LPVOID WINAPI CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
    // The null case passes through the failure switch inside CoTaskMemAlloc, so each call uses up
    // one step at most. Freeing through a size of 0 uses none.
    if (!pv) return CoTaskMemAlloc(cb);
    if (cb == 0) {
        std::free(pv);
        return nullptr;
    }
    // On failure the old block stays valid and still belongs to the caller.
    if (allocFailures().fails()) return nullptr;
    return std::realloc(pv, cb);
}

void WINAPI CoTaskMemFree(LPVOID pv) { std::free(pv); }

HRESULT WINAPI CoCreateGuid(GUID* pguid) {
    if (!pguid) return E_INVALIDARG;
    {
        auto& s = guidFailures();
        // fails() takes and releases the switch's mutex itself; locking it before this call would
        // deadlock, so the result is read under a second lock.
        if (s.fails()) {
            std::lock_guard lock(s.mutex);
            return s.result;
        }
    }
    static std::mutex mutex;
    static auto* device = new std::random_device;  // never destroyed: detach code may make ids at exit
    uint8_t bytes[16];
    {
        std::lock_guard lock(mutex);
        for (size_t i = 0; i < sizeof bytes; i += 4) {
            uint32_t word = (*device)();
            std::memcpy(bytes + i, &word, 4);
        }
    }
    std::memcpy(pguid, bytes, sizeof bytes);
    // Four bits of Data3 and two of Data4[0] are fixed, the other 122 stay random: a Data3 of
    // 0xABCD becomes 0x4BCD, and a first Data4 byte of 0xFF becomes 0xBF.
    pguid->Data3 = static_cast<uint16_t>((pguid->Data3 & 0x0FFF) | 0x4000);  // version 4: random
    pguid->Data4[0] = static_cast<uint8_t>((pguid->Data4[0] & 0x3F) | 0x80);  // the standard variant
    return S_OK;
}

int WINAPI StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    // 32 hex digits, four hyphens, two braces and the terminator. A smaller buffer gets nothing
    // written and the result 0; otherwise the result counts the terminator.
    constexpr int kLength = 39;
    if (!lpsz || cchMax < kLength) return 0;
    char text[kLength];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", rguid.Data1, rguid.Data2,
                  rguid.Data3, rguid.Data4[0], rguid.Data4[1], rguid.Data4[2], rguid.Data4[3], rguid.Data4[4],
                  rguid.Data4[5], rguid.Data4[6], rguid.Data4[7]);
    for (int i = 0; i < kLength; ++i) lpsz[i] = static_cast<OLECHAR>(text[i]);
    return kLength;
}

// Accepts exactly the braced form, with digits in either case. The bytes are gathered in a local
// array and stored only after the closing brace and terminator are checked, so a failed call
// leaves *pclsid as it was.
HRESULT WINAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
    if (!pclsid) return E_INVALIDARG;
    // "{" 8 "-" 4 "-" 4 "-" 4 "-" 12 "}"
    static const int groups[] = {8, 4, 4, 4, 12};
    if (!lpsz || lpsz[0] != u'{') return CO_E_CLASSSTRING;
    uint8_t bytes[16];
    int byte = 0;
    size_t pos = 1;
    for (int g = 0; g < 5; ++g) {
        if (g > 0) {
            if (lpsz[pos] != u'-') return CO_E_CLASSSTRING;
            ++pos;
        }
        for (int i = 0; i < groups[g]; i += 2) {
            int high = hexValue(lpsz[pos]);
            // The second digit is read only if the first was valid. A string that ends early thus
            // stops the parse at its terminator instead of reading past it.
            int low = high < 0 ? -1 : hexValue(lpsz[pos + 1]);
            if (high < 0 || low < 0) return CO_E_CLASSSTRING;
            bytes[byte++] = static_cast<uint8_t>(high * 16 + low);
            pos += 2;
        }
    }
    if (lpsz[pos] != u'}' || lpsz[pos + 1] != 0) return CO_E_CLASSSTRING;
    // The first three groups are numbers, the last two bytes in order.
    pclsid->Data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
    // Built by shifting because the text has the high byte first: "010B" gives bytes 0x01 and 0x0B
    // and the number 0x010B on any byte order.
    pclsid->Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    pclsid->Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    std::memcpy(pclsid->Data4, bytes + 8, 8);
    return NOERROR;
}

// ---- process security ----

HRESULT WINAPI CoInitializeSecurity(PSECURITY_DESCRIPTOR pSecDesc, LONG cAuthSvc,
                                    SOLE_AUTHENTICATION_SERVICE* asAuthSvc, void*, DWORD dwAuthnLevel,
                                    DWORD dwImpLevel, void*, DWORD dwCapabilities, void*) {
    // The order of the checks matters: the process's flag is exchanged only once the apartment and
    // arguments have passed, so a rejected call does not use up the one successful call a process
    // gets. A later valid call finds the flag set and gets RPC_E_TOO_LATE.
    HRESULT result = S_OK;
    if (!comUsable()) {
        result = CO_E_NOTINITIALIZED;
    } else if (cAuthSvc < -1 || (cAuthSvc > 0 && !asAuthSvc) || dwAuthnLevel > RPC_C_AUTHN_LEVEL_PKT_PRIVACY ||
               dwImpLevel > RPC_C_IMP_LEVEL_DELEGATE ||
               ((dwCapabilities & (EOAC_APPID | EOAC_ACCESS_CONTROL)) == 0 && pSecDesc &&
                !IsValidSecurityDescriptor(pSecDesc))) {
        result = E_INVALIDARG;
    } else if (currentProcess()->comSecurity.exchange(true)) {
        result = RPC_E_TOO_LATE;
    }
    // With EOAC_APPID or EOAC_ACCESS_CONTROL the pointer refers to an AppID or an access control
    // object, not a descriptor. It must not be read as one, so it is neither validated above nor
    // recorded.
    bool ownDescriptor = (dwCapabilities & (EOAC_APPID | EOAC_ACCESS_CONTROL)) == 0;
    recordSecurity(ownDescriptor ? pSecDesc : nullptr, cAuthSvc, dwAuthnLevel, dwImpLevel, dwCapabilities, result);
    return result;
}

// ---- class objects ----

namespace {

using stor::platform::detail::ProcessScope;

// A registration the caller may use for the asked context: its own for any context it was registered
// for; another (hosted) process's only through local-server activation.
bool usable(const Registration& entry, REFCLSID clsid, DWORD context, const SimProcess* caller) {
    if (entry.used || entry.suspended || entry.clsid != clsid || (entry.context & context) == 0) return false;
    // Another process's entry needs the local-server bit on both sides. Registered for in-process
    // and local server (1|4), it is refused to a foreign caller asking for 1 and granted to one
    // asking for 4.
    return entry.owner.get() == caller || (entry.context & context & CLSCTX_LOCAL_SERVER) != 0;
}

// Takes the process's mutex while callers hold the table's. Code that needs both must lock the
// table first, or the two can deadlock.
bool ended(SimProcess& process) {
    std::lock_guard guard(process.mutex);
    return process.ended;
}

// Drops what the table keeps of processes that have ended. Under the table's lock.
void forgetEnded(ClassTable& table) {
    std::erase_if(table.stopping, [](Stopping& s) { return ended(*s.process); });
    std::erase_if(table.launching, [](auto& l) { return ended(*l.second); });
}

// The caller itself is left out: waiting for its own end would only run into the deadline.
bool stoppingServerOf(ClassTable& table, REFCLSID clsid, const SimProcess* caller) {
    for (auto& s : table.stopping)
        if (s.process.get() != caller && std::find(s.classes.begin(), s.classes.end(), clsid) != s.classes.end())
            return true;
    return false;
}

// A process that has registered any class no longer counts as starting up, so an activation does
// not wait on it for a class it did not bring.
std::shared_ptr<SimProcess> launchingServerOf(ClassTable& table, REFCLSID clsid) {
    for (auto& [launched, process] : table.launching)
        if (launched == clsid && !process->registeredClass) return process;
    return nullptr;
}

std::string clsidText(REFCLSID clsid) {
    OLECHAR wide[39];
    StringFromGUID2(clsid, wide, 39);
    return stor::platform::detail::narrow(wide);
}

// Succeeds only for string values, and leaves `out` untouched on failure, so callers keep their
// empty default. Environment references in a REG_EXPAND_SZ value are not expanded.
bool readString(HKEY root, const std::string& path, const char* value, std::string& out) {
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    char buffer[2048] = {};
    // The last byte of the zeroed buffer is withheld, which keeps the text terminated even if the
    // stored data has no terminator.
    DWORD size = sizeof buffer - 1, type = 0;
    bool ok = RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) == ERROR_SUCCESS &&
              (type == REG_SZ || type == REG_EXPAND_SZ);
    RegCloseKey(key);
    if (ok) out = buffer;
    return ok;
}

HRESULT notHosted(REFCLSID clsid, const std::string& program) {
    std::fprintf(stor::platform::programStream(2),
                 "COM: cannot start the local server \"%s\" of class %s: it is not a hosted program, and no "
                 "process can be started on this machine\n",
                 program.c_str(), clsidText(clsid).c_str());
    return CO_E_SERVER_EXEC_FAILURE;
}

// Starts the server of a class as Windows does for a local-server activation: the service its AppID's
// "LocalService" names (with its "ServiceParameters" as start arguments), else the program of its
// "LocalServer32" key with -Embedding. `started` receives the hosted process when one was started here.
HRESULT launchServer(REFCLSID clsid, std::shared_ptr<SimProcess>& started) {
    using namespace stor::platform::detail;
    started.reset();
    std::string classKey = "CLSID\\" + clsidText(clsid);
    HKEY key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, classKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return REGDB_E_CLASSNOTREG;
    RegCloseKey(key);
    std::string appId, service;
    // The service path is taken only when the class has an AppID and that AppID names a non-empty
    // LocalService; in other cases the LocalServer32 command line decides.
    if (readString(HKEY_CLASSES_ROOT, classKey, "AppID", appId) &&
        readString(HKEY_CLASSES_ROOT, "AppID\\" + appId, "LocalService", service) && !service.empty()) {
        std::string parameters, imagePath, program, arguments;
        readString(HKEY_CLASSES_ROOT, "AppID\\" + appId, "ServiceParameters", parameters);
        readString(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\" + service, "ImagePath", imagePath);
        splitCommandLine(imagePath, program, arguments);
        if (!stor::platform::isHostedProgram(program)) return notHosted(clsid, imagePath);
        std::vector<std::string> words;
        std::istringstream split(parameters);
        for (std::string word; split >> word;) words.push_back(word);
        std::vector<LPCSTR> args;
        // The pointers are taken only after `words` is complete, since a growing vector would move
        // its strings and leave them dangling.
        for (auto& word : words) args.push_back(word.c_str());
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE handle = manager ? OpenServiceA(manager, service.c_str(), SERVICE_START) : nullptr;
        BOOL ok = handle && StartServiceA(handle, static_cast<DWORD>(args.size()), args.data());
        // Read before the handles are closed, as closing them could replace the last error.
        DWORD error = GetLastError();
        if (handle) CloseServiceHandle(handle);
        if (manager) CloseServiceHandle(manager);
        if (!ok && error != ERROR_SERVICE_ALREADY_RUNNING) return CO_E_SERVER_EXEC_FAILURE;
        if (ok) started = lastHostedStart();
        return S_OK;
    }
    std::string commandLine, program, arguments;
    if (!readString(HKEY_CLASSES_ROOT, classKey + "\\LocalServer32", "", commandLine)) return REGDB_E_CLASSNOTREG;
    splitCommandLine(commandLine, program, arguments);
    if (!stor::platform::isHostedProgram(program)) return notHosted(clsid, commandLine);
    started = startHosted(program, arguments.empty() ? "-Embedding" : arguments + " -Embedding", nullptr);
    return started ? S_OK : CO_E_SERVER_EXEC_FAILURE;
}

// The class object for the caller: its own or another process's registration; for local-server
// activation, the server is started when none is registered (and waited for, 30 seconds at most).
HRESULT findClassObject(REFCLSID clsid, DWORD context, IUnknown*& object) {
    auto caller = currentProcess();
    auto& table = classTable();
    std::unique_lock lock(table.mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The server this activation waits for, whoever started it; ownLaunch tells whether it was
    // this call. Only then does an end without any registration count as this activation's
    // failure.
    std::shared_ptr<SimProcess> launched;
    bool ownLaunch = false;
    bool timedOut = false;
    for (;;) {
        forgetEnded(table);
        for (auto& entry : table.entries) {
            if (!usable(entry, clsid, context, caller.get())) continue;
            object = entry.object;
            object->AddRef();  // kept alive while we ask it, even if it is revoked meanwhile
            // REGCLS_SINGLEUSE has no bit of its own, so it shows as the absence of the other two.
            // The entry is marked under the lock, so two activations cannot both get it, and it
            // stays in the table until it is revoked or its process ends.
            if ((entry.flags & (REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE)) == 0) entry.used = true;
            return S_OK;
        }
        if ((context & CLSCTX_LOCAL_SERVER) == 0) return REGDB_E_CLASSNOTREG;
        // Tested after the scan, so a registration that arrives just as the wait runs out is still
        // found.
        if (timedOut) return CO_E_SERVER_EXEC_FAILURE;
        if (launched && ended(*launched)) {
            // The server this activation started ended without registering: it failed. One that served and
            // went, or one another activation started, leaves the next round to start it again.
            if (ownLaunch && !launched->registeredClass) return CO_E_SERVER_EXEC_FAILURE;
            launched.reset();
            ownLaunch = false;
        }
        if (!launched) launched = launchingServerOf(table, clsid);  // another activation started it
        if (!launched && !stoppingServerOf(table, clsid, caller.get())) {
            // The starting server registers its classes through this same table, so holding the
            // lock here would block it.
            lock.unlock();
            std::shared_ptr<SimProcess> started;
            HRESULT hr = launchServer(clsid, started);
            lock.lock();
            if (FAILED(hr)) return hr;
            if (started) {
                launched = started;
                ownLaunch = true;
                // registeredClass is set under the table's lock, so this test cannot miss it. A
                // server that has already registered gets no launching entry, since its
                // registration would no longer come to remove it.
                if (!started->registeredClass) table.launching.emplace_back(clsid, started);
            }
            continue;  // it may have registered already
        }
        // Wait for the started server's registration, or for a stopping server to end.
        if (table.changed.wait_until(lock, deadline) == std::cv_status::timeout) timedOut = true;
    }
}

// The process whose server lock count or class objects a call concerns: the calling thread's hosted
// program; on a thread of the host (a client calling into a hosted server's object, which runs on the
// client's thread here), the running hosted program whose module holds the calling code.
std::shared_ptr<SimProcess> serverProcess(const void* callerAddress) {
    // Id 0 stands for the host. It is also the fallback when the calling code belongs to no
    // running hosted program.
    auto current = currentProcess();
    if (current->id != 0) return current;
    auto process = stor::platform::detail::runningProcessOfModule(stor::platform::moduleOfAddress(callerAddress));
    return process ? process : current;
}

// Applies to all entries of the process at once, not to a single class. Waiting activations are
// woken either way: a resumed class may now serve them.
void setSuspended(const std::shared_ptr<SimProcess>& process, bool suspended) {
    auto& table = classTable();
    std::lock_guard lock(table.mutex);
    for (auto& entry : table.entries)
        if (entry.owner == process) entry.suspended = suspended;
    // Removed first in both directions: resuming ends the stopping state, and suspending twice
    // must not list the process twice.
    std::erase_if(table.stopping, [&](Stopping& s) { return s.process == process; });
    // The host is never listed as stopping, because activations would then wait for it to end. The
    // class list is copied from `served`, which still names classes that were revoked before.
    if (suspended && process->id != 0) {
        auto served = table.served.find(process.get());
        if (served != table.served.end()) table.stopping.push_back({process, served->second});
    }
    table.changed.notify_all();
}

}  // namespace

namespace stor::platform::detail {

// Removes every trace of the process while the lock is held and releases its objects afterwards.
// It wakes nobody; comProcessEndedNotify does that.
void comProcessEnded(SimProcess& process) {
    std::vector<IUnknown*> released;
    {
        auto& table = classTable();
        std::lock_guard lock(table.mutex);
        std::erase_if(table.entries, [&](Registration& entry) {
            if (entry.owner.get() != &process) return false;
            released.push_back(entry.object);
            return true;
        });
        table.served.erase(&process);
        std::erase_if(table.stopping, [&](Stopping& s) { return s.process.get() == &process; });
        std::erase_if(table.launching, [&](auto& l) { return l.second.get() == &process; });
    }
    for (IUnknown* object : released) object->Release();
}

// Call it once the process is marked as ended. Taking the lock closes the gap between a waiter's
// check and its wait: the waiter either sees the mark or is already asleep and gets the signal.
void comProcessEndedNotify() {
    auto& table = classTable();
    std::lock_guard lock(table.mutex);
    table.changed.notify_all();
}

}  // namespace stor::platform::detail

HRESULT WINAPI CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags,
                                     LPDWORD lpdwRegister) {
    // The cookie is zeroed right after this check, so later failures leave 0, which is not given
    // out because nextCookie starts at 1.
    if (!pUnk || !lpdwRegister) return E_INVALIDARG;
    *lpdwRegister = 0;
    if (!comUsable()) return CO_E_NOTINITIALIZED;
    if ((dwClsContext & CLSCTX_ALL) == 0) return E_INVALIDARG;
    // The table's own reference, taken before the entry can be seen by others; CoRevokeClassObject
    // or the end of the process gives it back.
    pUnk->AddRef();
    auto owner = currentProcess();
    auto& table = classTable();
    std::lock_guard lock(table.mutex);
    Registration entry;
    entry.cookie = table.nextCookie++;
    entry.clsid = rclsid;
    entry.object = pUnk;
    entry.context = dwClsContext;
    entry.flags = flags;
    entry.suspended = (flags & REGCLS_SUSPENDED) != 0;
    entry.owner = owner;
    owner->registeredClass = true;
    table.entries.push_back(entry);
    auto& served = table.served[owner.get()];
    if (std::find(served.begin(), served.end(), rclsid) == served.end()) served.push_back(rclsid);
    // Only the launch of this very class by this process is settled. Launches of the class in
    // other processes stay listed.
    std::erase_if(table.launching, [&](auto& l) { return l.second == owner && l.first == rclsid; });
    table.changed.notify_all();
    *lpdwRegister = entry.cookie;
    return S_OK;
}

// An unknown cookie, including one already revoked, gives E_INVALIDARG. The entry leaves the table
// under the lock, so no new activation can find the object by the time it is released.
HRESULT WINAPI CoRevokeClassObject(DWORD dwRegister) {
    IUnknown* object = nullptr;
    {
        auto& table = classTable();
        std::lock_guard lock(table.mutex);
        auto it = std::find_if(table.entries.begin(), table.entries.end(),
                               [&](const Registration& r) { return r.cookie == dwRegister; });
        if (it == table.entries.end()) return E_INVALIDARG;
        object = it->object;
        table.entries.erase(it);
        table.changed.notify_all();
    }
    object->Release();
    return S_OK;
}

HRESULT WINAPI CoResumeClassObjects() {
    // The return address must be taken here, in the exported function: inside a helper it would
    // point into this file instead of the calling server.
    setSuspended(serverProcess(__builtin_return_address(0)), false);
    return S_OK;
}

HRESULT WINAPI CoSuspendClassObjects() {
    setSuspended(serverProcess(__builtin_return_address(0)), true);
    return S_OK;
}

// Returns the new count. It does not lift a suspension; only CoResumeClassObjects does that.
ULONG WINAPI CoAddRefServerProcess() {
    auto process = serverProcess(__builtin_return_address(0));
    return static_cast<ULONG>(++process->serverLocks);
}

ULONG WINAPI CoReleaseServerProcess() {
    auto process = serverProcess(__builtin_return_address(0));
    // When the last lock goes, the count is held at 0 rather than falling below it, and the
    // process's classes are suspended. Going from 2 to 1 just returns 1.
    LONG count = --process->serverLocks;
    if (count <= 0) {
        // As on Windows: no activation may reach a server that is about to go.
        process->serverLocks = 0;
        setSuspended(process, true);
        return 0;
    }
    return static_cast<ULONG>(count);
}

HRESULT WINAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    if (!comUsable()) return CO_E_NOTINITIALIZED;
    IUnknown* object = nullptr;
    HRESULT hr = findClassObject(rclsid, dwClsContext, object);
    if (FAILED(hr)) return hr;
    // findClassObject hands over a reference of its own, so the object survives this call even if
    // it is revoked meanwhile. QueryInterface adds the caller's reference, and the temporary one
    // is dropped whether or not it succeeded.
    hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                                LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    factory->Release();
    // Clears whatever a failing factory may have left behind, so the caller sees either an object
    // or null.
    if (FAILED(hr)) *ppv = nullptr;
    return hr;
}
