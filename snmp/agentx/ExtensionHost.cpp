// The extension-agent side of pyx-snmp-agentx: what the SNMP service does for its extension agents on
// Windows, over the platform layer's registry, loader and snmpapi.
#include "snmp/agentx/ExtensionHost.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "platform/win32.h"
#include "snmp/AgentRegistration.h"

namespace stor::snmp::agentx {

// Hosts extension agent DLLs: finds them through the registry, loads them, and translates between
// their C structures and the host's own OIDs, values and traps. loadRegisteredAgents turns each
// list entry into a module path, ExtensionAgent::load runs the module's init entry point, and get,
// getNext and nextTrap then call into the module. What an agent hands back is checked for length
// and null pointers and copied, so its memory can be released straight after the call.
// registerPyxSnmp and unregisterPyxSnmp edit the same registry list that loadRegisteredAgents
// reads.
std::string oidText(const Oid& oid) {
    std::string text;
    for (size_t i = 0; i < oid.size(); ++i) {
        if (i) text += '.';
        text += std::to_string(oid[i]);
    }
    return text;
}

// Compares whole sub-identifiers, not text, so 1.3.60 does not fall under 1.3.6. The size test
// must come first, or std::equal would read past the end of a shorter oid. An OID counts as being
// under itself, and an empty prefix matches everything.
bool oidStartsWith(const Oid& oid, const Oid& prefix) {
    return oid.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), oid.begin());
}

int oidCompare(const Oid& a, const Oid& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

namespace {

// Longer names cannot travel to the master (the SNMP library's limit).
constexpr UINT kMaxOidLength = 128;
// A value longer than an SNMP message can carry is an agent's fault, not something to send.
constexpr UINT kMaxOctets = 65535;

// Leaves `to` untouched on failure. A length of zero succeeds and gives an empty OID, so a caller
// that needs a name must test for that itself, as load does for the view.
bool readOid(const AsnObjectIdentifier& from, Oid& to) {
    UINT length = from.idLength;
    UINT* ids = from.ids;
    if (length > kMaxOidLength || (length && !ids)) return false;
    to.assign(ids, ids + length);
    return true;
}

// Copies by length and not up to a NUL, so binary strings survive whole. An empty string is a
// valid value.
bool readOctets(const AsnOctetString& from, std::string& to) {
    BYTE* stream = from.stream;
    UINT length = from.length;
    if (length > kMaxOctets || (length && !stream)) return false;
    to.assign(reinterpret_cast<const char*>(stream), length);
    return true;
}

// The agent's value as a manager's; false for a type the SNMP service would not send either.
bool readValue(const AsnAny& any, Value& value) {
    // Clears what an earlier value left behind; below, only the kind and the one member that
    // belongs to it are filled in.
    value = Value{};
    switch (any.asnType) {
    case ASN_NULL:
        value.kind = Value::Kind::Null;
        return true;
    case ASN_INTEGER:
        value.kind = Value::Kind::Integer;
        value.integer = any.asnValue.number;
        return true;
    case ASN_OCTETSTRING:
    // BITS has no kind of its own: SNMP carries it as an octet string.
    case ASN_BITS:
        value.kind = Value::Kind::OctetString;
        return readOctets(any.asnValue.string, value.bytes);
    case ASN_OPAQUE:
        value.kind = Value::Kind::Opaque;
        return readOctets(any.asnValue.arbitrary, value.bytes);
    case ASN_IPADDRESS:
        value.kind = Value::Kind::IpAddress;
        // An SNMP IpAddress is exactly four octets, so any other length makes the value
        // unreadable.
        return readOctets(any.asnValue.address, value.bytes) && value.bytes.size() == 4;
    case ASN_OBJECTIDENTIFIER:
        value.kind = Value::Kind::ObjectId;
        return readOid(any.asnValue.object, value.oid);
    case ASN_COUNTER32:
        value.kind = Value::Kind::Counter32;
        value.integer = any.asnValue.counter;
        return true;
    case ASN_GAUGE32:
    // Unsigned32 and Gauge32 share one type tag in SNMP messages, so one kind serves both.
    case ASN_UNSIGNED32:
        value.kind = Value::Kind::Gauge32;
        value.integer = any.asnValue.gauge;
        return true;
    case ASN_TIMETICKS:
        value.kind = Value::Kind::TimeTicks;
        value.integer = any.asnValue.ticks;
        return true;
    case ASN_COUNTER64: {
        ULARGE_INTEGER counter = any.asnValue.counter64;
        value.kind = Value::Kind::Counter64;
        value.counter64 = counter.QuadPart;
        return true;
    }
    default:
        return false;
    }
}

// The name is stored before the value is checked, so after a false result `to` may be half filled
// and must not be used.
bool readBinding(const SnmpVarBind& from, Binding& to) {
    AsnObjectIdentifier name = from.name;
    AsnAny value = from.value;
    return readOid(name, to.name) && readValue(value, to.value);
}

// A registry string (REG_SZ, or REG_EXPAND_SZ expanded); false when it is not there.
bool readString(HKEY root, const char* keyName, const char* valueName, std::string& out) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, keyName, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD type = 0, size = 0;
    // The first query fetches only type and size, so that the buffer can be allocated to fit; a
    // value that is no string, is empty or has 65536 bytes or more is refused here.
    bool ok = RegQueryValueExA(key, valueName, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
              (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0 && size < 65536;
    std::string text(ok ? size : 0, '\0');
    ok = ok && RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) ==
                   ERROR_SUCCESS;
    RegCloseKey(key);
    if (!ok) return false;
    // The stored size usually counts the terminator, which must not stay in the string. Data
    // stored without one is fine too, because std::string keeps its own NUL behind the buffer.
    text.resize(std::strlen(text.c_str()));
    if (type == REG_EXPAND_SZ) {
        // Called without a buffer, this returns the size needed, terminator included. If the
        // expanded path has 16 characters, `needed` is 17, the buffer gets 18 and the resize cuts
        // it back to 16.
        DWORD needed = ExpandEnvironmentStringsA(text.c_str(), nullptr, 0);
        std::string expanded(needed + 1, '\0');
        ExpandEnvironmentStringsA(text.c_str(), expanded.data(), needed + 1);
        expanded.resize(std::strlen(expanded.c_str()));
        text = expanded;
    }
    out = text;
    return true;
}

// Opens the key when it exists and creates it otherwise, so writing the same value again simply
// replaces it. `error` is set only on failure.
bool setString(const char* keyName, const char* valueName, const std::string& data, std::string& error) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        error = std::string("cannot create HKLM\\") + keyName;
        return false;
    }
    // The size of a REG_SZ value includes its terminator, hence the extra byte.
    LSTATUS status = RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                    static_cast<DWORD>(data.size() + 1));
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        error = std::string("cannot write HKLM\\") + keyName + " value " + valueName;
        return false;
    }
    return true;
}

// The step through void (*)() avoids the warning compilers give for a direct cast between unlike
// function types. A missing export stays null, which load tests for.
template <class Fn>
Fn entryPoint(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace

// The loaded module with its entry points. In a finished ExtensionAgent `query` and `trap` are
// set, while `close` is optional and may be null, as may `trapEvent`.
struct ExtensionAgent::Impl {
    HMODULE module = nullptr;
    PFNSNMPEXTENSIONQUERY query = nullptr;
    PFNSNMPEXTENSIONTRAP trap = nullptr;
    PFNSNMPEXTENSIONCLOSE close = nullptr;
    HANDLE trapEvent = nullptr;

    // One binding through the agent's query entry point; the binding and whatever the agent put in it
    // are freed with the snmpapi calls.
    QueryAnswer ask(BYTE pduType, const Oid& name) {
        // Returned as constructed when memory runs out, when the agent does not handle the query,
        // or when it reports an error other than noSuchName.
        QueryAnswer answer;
        SnmpVarBindList list{};
        // Must come from the snmpapi allocator, since SnmpUtilVarBindListFree releases the array
        // along with the names and values in it.
        list.list = static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(sizeof(SnmpVarBind)));
        if (!list.list) return answer;
        list.len = 1;
        std::vector<UINT> ids(name.begin(), name.end());
        AsnObjectIdentifier asked{static_cast<UINT>(ids.size()), ids.data()};
        SnmpVarBind* binding = list.list;
        // The copy gives the list a name of its own that the agent may free or replace; `ids`
        // stays ours. A failed copy is accepted for an empty name, which has nothing to copy.
        if (!SnmpUtilOidCpy(&binding->name, &asked) && !ids.empty()) {
            SnmpUtilVarBindListFree(&list);
            return answer;
        }
        binding->value.asnType = ASN_NULL;
        AsnInteger32 status = SNMP_ERRORSTATUS_NOERROR, index = 0;
        BOOL handled = query(pduType, &list, &status, &index);
        // The agent may have replaced the array during the call, so the answer is read through
        // list.list and not through `binding`.
        if (handled && list.list && list.len == 1) {
            if (status == SNMP_ERRORSTATUS_NOERROR) {
                answer.status = readBinding(list.list[0], answer.binding) ? QueryAnswer::Status::Value
                                                                           : QueryAnswer::Status::GenErr;
            } else if (status == SNMP_ERRORSTATUS_NOSUCHNAME) {
                answer.status = QueryAnswer::Status::NoSuchName;
            }
        }
        SnmpUtilVarBindListFree(&list);
        return answer;
    }
};

ExtensionAgent::ExtensionAgent(std::unique_ptr<Impl> impl, std::string name, Oid view)
    : impl_(std::move(impl)), name_(std::move(name)), view_(std::move(view)) {}

// The agent's close routine lies inside the module, so it has to run before the module is
// unloaded. No thread may still be in waitForTrap or nextTrap; runHost joins its trap threads for
// this reason.
ExtensionAgent::~ExtensionAgent() {
    if (impl_->close) impl_->close();
    FreeLibrary(impl_->module);
}

// Returns null after logging the reason. Until the ExtensionAgent exists its destructor cannot
// clean up, so each failure after LoadLibraryA has to undo by hand what has been done so far.
std::unique_ptr<ExtensionAgent> ExtensionAgent::load(const std::string& name, const std::string& pathname,
                                                     uint32_t uptimeReference, const Logger& log) {
    auto impl = std::make_unique<Impl>();
    impl->module = LoadLibraryA(pathname.c_str());
    if (!impl->module) {
        log("extension agent " + name + ": cannot load " + pathname + " (error " + std::to_string(GetLastError()) +
            ")");
        return nullptr;
    }
    auto init = entryPoint<PFNSNMPEXTENSIONINIT>(impl->module, "SnmpExtensionInit");
    impl->query = entryPoint<PFNSNMPEXTENSIONQUERY>(impl->module, "SnmpExtensionQuery");
    impl->trap = entryPoint<PFNSNMPEXTENSIONTRAP>(impl->module, "SnmpExtensionTrap");
    impl->close = entryPoint<PFNSNMPEXTENSIONCLOSE>(impl->module, "SnmpExtensionClose");
    // Names the first required export that is absent. SnmpExtensionClose is not among them.
    const char* missing = !init ? "SnmpExtensionInit" : !impl->query ? "SnmpExtensionQuery"
                                                    : !impl->trap    ? "SnmpExtensionTrap"
                                                                     : nullptr;
    if (missing) {
        log("extension agent " + name + ": " + pathname + " does not export " + missing);
        FreeLibrary(impl->module);
        return nullptr;
    }
    AsnObjectIdentifier region{};
    HANDLE event = nullptr;
    if (!init(uptimeReference, &event, &region)) {
        log("extension agent " + name + ": " + pathname + " did not initialise");
        FreeLibrary(impl->module);
        return nullptr;
    }
    Oid view;
    // Initialisation has succeeded by now, so giving up also means calling the agent's close
    // routine, unlike in the failures above.
    if (!readOid(region, view) || view.empty()) {
        log("extension agent " + name + ": " + pathname + " names no view to serve");
        if (impl->close) impl->close();
        FreeLibrary(impl->module);
        return nullptr;
    }
    impl->trapEvent = event;
    log("extension agent " + name + ": " + pathname + " serves " + oidText(view));
    return std::unique_ptr<ExtensionAgent>(new ExtensionAgent(std::move(impl), name, std::move(view)));
}

QueryAnswer ExtensionAgent::get(const Oid& name) { return impl_->ask(SNMP_PDU_GET, name); }

// Turns an answer that leaves the view, or does not come after the name asked for, into the end of
// the view. With view 1.3.6.1.4.1.5, an answer of 1.3.6.1.4.1.6.1 ends the walk, and so does one
// equal to `name`, which would otherwise have a manager ask the same question forever. A GenErr
// passes through unchanged.
QueryAnswer ExtensionAgent::getNext(const Oid& name) {
    QueryAnswer answer = impl_->ask(SNMP_PDU_GETNEXT, name);
    if (answer.status == QueryAnswer::Status::NoSuchName ||
        (answer.status == QueryAnswer::Status::Value &&
         (!oidStartsWith(answer.binding.name, view_) || oidCompare(answer.binding.name, name) <= 0)))
        answer.status = QueryAnswer::Status::EndOfView;
    return answer;
}

bool ExtensionAgent::waitForTrap(uint32_t milliseconds) {
    return impl_->trapEvent && WaitForSingleObject(impl_->trapEvent, milliseconds) == WAIT_OBJECT_0;
}

// The result says whether the agent had a trap, not whether it can be sent. An unusable trap comes
// back with an empty enterprise, which sendTrap logs and drops, so the caller's loop goes on to
// the traps behind it.
bool ExtensionAgent::nextTrap(Trap& trap) {
    AsnObjectIdentifier enterprise{};
    AsnInteger32 generic = 0, specific = 0;
    AsnTimeticks timeStamp = 0;
    SnmpVarBindList list{};
    if (!impl_->trap(&enterprise, &generic, &specific, &timeStamp, &list)) return false;
    // onWake passes the same Trap on each round; without the reset, bindings of the previous trap
    // would pile up.
    trap = Trap{};
    bool usable = readOid(enterprise, trap.enterprise);
    trap.generic = generic;
    trap.specific = specific;
    trap.timeStamp = timeStamp;
    SnmpVarBind* bindings = list.list;
    UINT count = list.len;
    if (count && !bindings) usable = false;
    // Stops at the first unreadable binding, since a trap is sent with all its bindings or not at
    // all.
    for (UINT i = 0; usable && i < count; ++i) {
        Binding binding;
        usable = readBinding(bindings[i], binding);
        trap.bindings.push_back(std::move(binding));
    }
    // The bindings are the host's now; the enterprise stays the agent's.
    SnmpUtilVarBindListFree(&list);
    if (!usable) trap.enterprise.clear();
    return true;
}

// Collects the whole list and closes its key before the first agent's code runs. An agent that
// cannot be loaded is logged and skipped without holding up the others; a missing list gives an
// empty vector.
std::vector<std::unique_ptr<ExtensionAgent>> loadRegisteredAgents(uint32_t uptimeReference, const Logger& log) {
    std::vector<std::pair<std::string, std::string>> entries;  // value name, key it names
    HKEY list = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kExtensionAgentsKey, 0, KEY_READ, &list) == ERROR_SUCCESS) {
        for (DWORD index = 0;; ++index) {
            char valueName[16384];
            // Reset in each round, because RegEnumValueA overwrites both lengths with the actual
            // sizes.
            DWORD nameLength = sizeof valueName;
            BYTE data[4096];
            // One byte is held back for the terminator added below, as registry strings may be
            // stored without one: at most 4095 bytes are read, so data[4095] is the last index
            // that can be written.
            DWORD dataLength = sizeof data - 1, type = 0;
            LSTATUS status = RegEnumValueA(list, index, valueName, &nameLength, nullptr, &type, data, &dataLength);
            if (status == ERROR_NO_MORE_ITEMS) break;
            if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
                log("extension agent list: value " + std::to_string(index) + " is not a key name; skipped");
                continue;
            }
            data[dataLength] = 0;
            entries.emplace_back(valueName, reinterpret_cast<const char*>(data));
        }
        RegCloseKey(list);
    }
    std::vector<std::unique_ptr<ExtensionAgent>> agents;
    for (const auto& [name, keyName] : entries) {
        std::string pathname;
        if (!readString(HKEY_LOCAL_MACHINE, keyName.c_str(), kPathnameValue, pathname) || pathname.empty()) {
            log("extension agent " + name + ": HKLM\\" + keyName + " has no " + kPathnameValue);
            continue;
        }
        if (auto agent = ExtensionAgent::load(name, pathname, uptimeReference, log)) agents.push_back(std::move(agent));
    }
    return agents;
}

// Writes the path before the list entry, so that the list does not name a key that has no path
// yet. If the second write fails, the first one stays.
bool registerPyxSnmp(const std::string& pathname, std::string& error) {
    return setString(kAgentKey, kPathnameValue, pathname, error) &&
           setString(kExtensionAgentsKey, kExtensionAgentValue, kAgentKey, error);
}

// Works in the reverse order of registerPyxSnmp, taking the agent off the list before its key
// goes. A value or key that is already gone counts as removed, so a repeated call succeeds.
bool unregisterPyxSnmp(std::string& error) {
    HKEY list = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kExtensionAgentsKey, 0, KEY_WRITE, &list) == ERROR_SUCCESS) {
        LSTATUS status = RegDeleteValueA(list, kExtensionAgentValue);
        RegCloseKey(list);
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
            error = std::string("cannot remove value ") + kExtensionAgentValue + " of HKLM\\" + kExtensionAgentsKey;
            return false;
        }
    }
    LSTATUS status = RegDeleteKeyA(HKEY_LOCAL_MACHINE, kAgentKey);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        error = std::string("cannot remove HKLM\\") + kAgentKey;
        return false;
    }
    return true;
}

// Winsock counts its startups, so each call needs a matching stopSockets.
void startSockets() {
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
}

void stopSockets() { WSACleanup(); }

// Milliseconds since the system started, wrapping to 0 after 2^32 ms, about 49.7 days; unsigned
// subtraction still gives the right interval across one wrap.
uint32_t tickCount() { return GetTickCount(); }

}  // namespace stor::snmp::agentx
