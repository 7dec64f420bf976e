// ole32: apartments, the task allocator, GUIDs and their text, process security and class objects
// registered in this process.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <vector>

#include "platform/linux/internal.h"
#include "platform/sim_com.h"

extern "C" const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
extern "C" const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000,
                                          {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

// ---- apartments ----

struct Apartment {
    int initCount = 0;
    DWORD kind = COINIT_MULTITHREADED;
};
thread_local Apartment apartment;
std::atomic<int> mtaThreads{0};  // threads in the multithreaded apartment

// A thread may use COM when it joined an apartment, or implicitly while the process has an MTA.
bool comUsable() { return apartment.initCount > 0 || mtaThreads.load() > 0; }

// ---- failure switches ----

struct FailureSwitch {
    std::mutex mutex;
    unsigned skip = 0;
    unsigned count = 0;
    HRESULT result = E_FAIL;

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
    IUnknown* object = nullptr;
    DWORD context = 0;
    DWORD flags = 0;
    bool used = false;  // a single-use registration that has served once
};

struct ClassTable {
    std::mutex mutex;
    std::vector<Registration> entries;
    DWORD nextCookie = 1;
};
ClassTable& classTable() {
    static auto* t = new ClassTable;  // never destroyed: objects may be revoked during exit
    return *t;
}

std::atomic<bool> securityInitialized{false};

int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// ---- the security record ----

std::string securityLogPath() { return stor::platform::detail::rootFolder("com") + "/security.log"; }

std::string aclText(const ACL* acl) {
    std::ostringstream out;
    out << static_cast<int>(acl->AclRevision);
    auto* bytes = reinterpret_cast<const BYTE*>(acl);
    size_t offset = sizeof(ACL);
    for (WORD i = 0; i < acl->AceCount && offset + sizeof(ACE_HEADER) <= acl->AclSize; ++i) {
        ACE_HEADER header;
        std::memcpy(&header, bytes + offset, sizeof header);
        if (header.AceSize < sizeof(ACE_HEADER)) break;
        DWORD mask = 0;
        std::string sid;
        if (header.AceSize >= offsetof(ACCESS_ALLOWED_ACE, SidStart)) {
            std::memcpy(&mask, bytes + offset + offsetof(ACCESS_ALLOWED_ACE, Mask), sizeof mask);
            sid = stor::platform::sidToText(const_cast<BYTE*>(bytes + offset + offsetof(ACCESS_ALLOWED_ACE, SidStart)));
        }
        out << ' ' << static_cast<int>(header.AceType) << ':' << static_cast<int>(header.AceFlags) << ':' << mask
            << ':' << (sid.empty() ? "-" : sid);
        offset += header.AceSize;
    }
    return out.str();
}

void recordSecurity(PSECURITY_DESCRIPTOR descriptor, LONG cAuthSvc, DWORD authn, DWORD imp, DWORD caps,
                    HRESULT result) {
    using stor::platform::detail::FileLock;
    std::ostringstream line;
    line << "result=" << result << "\tauthsvc=" << cAuthSvc << "\tauthn=" << authn << "\timp=" << imp
         << "\tcaps=" << caps;
    auto* sd = static_cast<const SECURITY_DESCRIPTOR*>(descriptor);
    if (sd && !(sd->Control & SE_SELF_RELATIVE)) {
        std::string owner = sd->Owner ? stor::platform::sidToText(sd->Owner) : "";
        std::string group = sd->Group ? stor::platform::sidToText(sd->Group) : "";
        line << "\towner=" << owner << "\tgroup=" << group;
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

void resetComProcessState() {
    securityInitialized = false;
    std::vector<IUnknown*> released;
    {
        auto& table = classTable();
        std::lock_guard lock(table.mutex);
        for (auto& entry : table.entries) released.push_back(entry.object);
        table.entries.clear();
    }
    for (IUnknown* object : released) object->Release();
}

std::string sidToText(PSID sid) {
    if (!sid || !IsValidSid(sid)) return {};
    auto* bytes = static_cast<const BYTE*>(sid);
    uint64_t authority = 0;
    for (int i = 0; i < 6; ++i) authority = (authority << 8) | bytes[2 + i];
    std::string text = "S-1-" + std::to_string(authority);
    for (int i = 0; i < bytes[1]; ++i) {
        DWORD sub;
        std::memcpy(&sub, bytes + 8 + 4 * i, 4);
        text += "-" + std::to_string(sub);
    }
    return text;
}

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
            if (key == "result") record.result = static_cast<HRESULT>(std::stol(value));
            if (key == "authsvc") record.authServiceCount = static_cast<LONG>(std::stol(value));
            if (key == "authn") record.authnLevel = static_cast<DWORD>(std::stoul(value));
            if (key == "imp") record.impLevel = static_cast<DWORD>(std::stoul(value));
            if (key == "caps") record.capabilities = static_cast<DWORD>(std::stoul(value));
            if (key == "owner") record.owner = value, record.hasDescriptor = true;
            if (key == "group") record.group = value;
            if (key == "selfrelative") record.hasDescriptor = true;
            if (key == "dacl") {
                record.daclPresent = true;
                if (value == "null") {
                    record.daclNull = true;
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
    DWORD kind = dwCoInit & COINIT_APARTMENTTHREADED;
    if (apartment.initCount > 0) {
        if (apartment.kind != kind) return RPC_E_CHANGED_MODE;
        ++apartment.initCount;
        return S_FALSE;
    }
    apartment.kind = kind;
    apartment.initCount = 1;
    if (kind == COINIT_MULTITHREADED) ++mtaThreads;
    return S_OK;
}

void WINAPI CoUninitialize() {
    if (apartment.initCount == 0) return;
    if (--apartment.initCount == 0 && apartment.kind == COINIT_MULTITHREADED) --mtaThreads;
}

// ---- memory and identifiers ----

LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb) {
    if (allocFailures().fails()) return nullptr;
    return std::malloc(cb ? cb : 1);
}

LPVOID WINAPI CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
    if (!pv) return CoTaskMemAlloc(cb);
    if (cb == 0) {
        std::free(pv);
        return nullptr;
    }
    if (allocFailures().fails()) return nullptr;
    return std::realloc(pv, cb);
}

void WINAPI CoTaskMemFree(LPVOID pv) { std::free(pv); }

HRESULT WINAPI CoCreateGuid(GUID* pguid) {
    if (!pguid) return E_INVALIDARG;
    {
        auto& s = guidFailures();
        if (s.fails()) {
            std::lock_guard lock(s.mutex);
            return s.result;
        }
    }
    static std::mutex mutex;
    static std::random_device device;
    uint8_t bytes[16];
    {
        std::lock_guard lock(mutex);
        for (size_t i = 0; i < sizeof bytes; i += 4) {
            uint32_t word = device();
            std::memcpy(bytes + i, &word, 4);
        }
    }
    std::memcpy(pguid, bytes, sizeof bytes);
    pguid->Data3 = static_cast<uint16_t>((pguid->Data3 & 0x0FFF) | 0x4000);  // version 4: random
    pguid->Data4[0] = static_cast<uint8_t>((pguid->Data4[0] & 0x3F) | 0x80);  // the standard variant
    return S_OK;
}

int WINAPI StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    constexpr int kLength = 39;
    if (!lpsz || cchMax < kLength) return 0;
    char text[kLength];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", rguid.Data1, rguid.Data2,
                  rguid.Data3, rguid.Data4[0], rguid.Data4[1], rguid.Data4[2], rguid.Data4[3], rguid.Data4[4],
                  rguid.Data4[5], rguid.Data4[6], rguid.Data4[7]);
    for (int i = 0; i < kLength; ++i) lpsz[i] = static_cast<OLECHAR>(text[i]);
    return kLength;
}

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
            int low = high < 0 ? -1 : hexValue(lpsz[pos + 1]);
            if (high < 0 || low < 0) return CO_E_CLASSSTRING;
            bytes[byte++] = static_cast<uint8_t>(high * 16 + low);
            pos += 2;
        }
    }
    if (lpsz[pos] != u'}' || lpsz[pos + 1] != 0) return CO_E_CLASSSTRING;
    // The first three groups are numbers, the last two bytes in order.
    pclsid->Data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
    pclsid->Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    pclsid->Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    std::memcpy(pclsid->Data4, bytes + 8, 8);
    return NOERROR;
}

// ---- process security ----

HRESULT WINAPI CoInitializeSecurity(PSECURITY_DESCRIPTOR pSecDesc, LONG cAuthSvc,
                                    SOLE_AUTHENTICATION_SERVICE* asAuthSvc, void*, DWORD dwAuthnLevel,
                                    DWORD dwImpLevel, void*, DWORD dwCapabilities, void*) {
    HRESULT result = S_OK;
    if (!comUsable()) {
        result = CO_E_NOTINITIALIZED;
    } else if (cAuthSvc < -1 || (cAuthSvc > 0 && !asAuthSvc) || dwAuthnLevel > RPC_C_AUTHN_LEVEL_PKT_PRIVACY ||
               dwImpLevel > RPC_C_IMP_LEVEL_DELEGATE ||
               ((dwCapabilities & (EOAC_APPID | EOAC_ACCESS_CONTROL)) == 0 && pSecDesc &&
                !IsValidSecurityDescriptor(pSecDesc))) {
        result = E_INVALIDARG;
    } else if (securityInitialized.exchange(true)) {
        result = RPC_E_TOO_LATE;
    }
    bool ownDescriptor = (dwCapabilities & (EOAC_APPID | EOAC_ACCESS_CONTROL)) == 0;
    recordSecurity(ownDescriptor ? pSecDesc : nullptr, cAuthSvc, dwAuthnLevel, dwImpLevel, dwCapabilities, result);
    return result;
}

// ---- class objects ----

HRESULT WINAPI CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags,
                                     LPDWORD lpdwRegister) {
    if (!pUnk || !lpdwRegister) return E_INVALIDARG;
    *lpdwRegister = 0;
    if (!comUsable()) return CO_E_NOTINITIALIZED;
    // A suspended registration waits for a resume call this layer does not have.
    if ((dwClsContext & CLSCTX_ALL) == 0 || (flags & REGCLS_SUSPENDED)) return E_INVALIDARG;
    pUnk->AddRef();
    auto& table = classTable();
    std::lock_guard lock(table.mutex);
    Registration entry;
    entry.cookie = table.nextCookie++;
    entry.clsid = rclsid;
    entry.object = pUnk;
    entry.context = dwClsContext;
    entry.flags = flags;
    table.entries.push_back(entry);
    *lpdwRegister = entry.cookie;
    return S_OK;
}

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
    }
    object->Release();
    return S_OK;
}

HRESULT WINAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    if (!comUsable()) return CO_E_NOTINITIALIZED;
    IUnknown* object = nullptr;
    {
        auto& table = classTable();
        std::lock_guard lock(table.mutex);
        for (auto& entry : table.entries) {
            if (entry.used || entry.clsid != rclsid || (entry.context & dwClsContext) == 0) continue;
            object = entry.object;
            object->AddRef();  // kept alive while we ask it, even if it is revoked meanwhile
            if ((entry.flags & (REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE)) == 0) entry.used = true;
            break;
        }
    }
    if (!object) return REGDB_E_CLASSNOTREG;
    HRESULT hr = object->QueryInterface(riid, ppv);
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
    if (FAILED(hr)) *ppv = nullptr;
    return hr;
}
