// A host for pyx-snmp in the test process: loads libpyx-snmp.so as the SNMP service loads the library
// (LoadLibraryA, GetProcAddress of the exports) and calls it as the service does, with agentsim serving
// on 127.0.0.1 and registered where the library looks for the agent.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/tests/FreshRoot.h"
#include "platform/win32.h"
#include "sim/agent/AgentSim.h"
#include "snmp/MibIdentifiers.h"

namespace pyx_test {

namespace agent = stor::sim::agent;

using Oid = std::vector<uint32_t>;

// "view.100.1.0" (view = the MIB's view), "end.x" (the end marker) or plain dotted numbers.
inline Oid oid(const std::string& text) {
    Oid ids;
    std::string rest = text;
    if (rest.rfind("view", 0) == 0) {
        ids.assign(stor::snmp::kViewIds, stor::snmp::kViewIds + stor::snmp::kViewLength);
        rest = rest.substr(4);
    } else if (rest.rfind("end", 0) == 0) {
        ids.assign(stor::snmp::kEndMarkerIds, stor::snmp::kEndMarkerIds + stor::snmp::kEndMarkerLength);
        rest = rest.substr(3);
    }
    std::stringstream in(rest);
    std::string part;
    while (std::getline(in, part, '.')) {
        if (!part.empty()) ids.push_back(static_cast<uint32_t>(std::stoul(part)));
    }
    return ids;
}

// Names as the tests write them: "view.…" for names under the view.
inline std::string nameOf(const Oid& ids) {
    std::string text;
    size_t start = 0;
    if (ids.size() >= stor::snmp::kViewLength &&
        std::equal(ids.begin(), ids.begin() + stor::snmp::kViewLength, stor::snmp::kViewIds)) {
        text = "view";
        start = stor::snmp::kViewLength;
    } else if (ids == Oid(stor::snmp::kEndMarkerIds, stor::snmp::kEndMarkerIds + stor::snmp::kEndMarkerLength)) {
        return "end";
    }
    for (size_t i = start; i < ids.size(); ++i) text += (text.empty() ? "" : ".") + std::to_string(ids[i]);
    return text;
}

// One binding as the host got it back.
struct Var {
    std::string name;
    BYTE type = 0;
    int32_t number = 0;
    std::string text;
    Oid object;

    // "name = 5", "name = \"text\"", "name = (null)" for a value the agent did not set.
    std::string str() const {
        if (type == ASN_INTEGER) return name + " = " + std::to_string(number);
        if (type == ASN_OCTETSTRING) return name + " = \"" + text + "\"";
        if (type == ASN_OBJECTIDENTIFIER) return name + " = oid " + nameOf(object);
        return name + " = (type " + std::to_string(type) + ")";
    }
};

inline Var readBinding(const SnmpVarBind& binding) {
    SnmpVarBind copy;
    std::memcpy(&copy, &binding, sizeof copy);
    Var var;
    if (copy.name.ids) var.name = nameOf(Oid(copy.name.ids, copy.name.ids + copy.name.idLength));
    var.type = copy.value.asnType;
    if (var.type == ASN_INTEGER) var.number = copy.value.asnValue.number;
    if (var.type == ASN_OCTETSTRING && copy.value.asnValue.string.stream)
        var.text.assign(reinterpret_cast<const char*>(copy.value.asnValue.string.stream), copy.value.asnValue.string.length);
    if (var.type == ASN_OBJECTIDENTIFIER && copy.value.asnValue.object.ids)
        var.object.assign(copy.value.asnValue.object.ids, copy.value.asnValue.object.ids + copy.value.asnValue.object.idLength);
    return var;
}

struct Answer {
    AsnInteger32 status = -1;
    AsnInteger32 index = -1;
    std::vector<Var> vars;
};

struct Trap {
    Oid enterprise;
    AsnInteger32 generic = -1;
    AsnInteger32 specific = -1;
    AsnTimeticks timeStamp = 0;
    std::vector<Var> vars;
};

class PyxHost {
public:
    PyxHost() {
        module_ = LoadLibraryA(PYX_SNMP_LIBRARY);
        if (!module_) return;
        init_ = reinterpret_cast<PFNSNMPEXTENSIONINIT>(reinterpret_cast<void (*)()>(GetProcAddress(module_, "SnmpExtensionInit")));
        query_ = reinterpret_cast<PFNSNMPEXTENSIONQUERY>(reinterpret_cast<void (*)()>(GetProcAddress(module_, "SnmpExtensionQuery")));
        trap_ = reinterpret_cast<PFNSNMPEXTENSIONTRAP>(reinterpret_cast<void (*)()>(GetProcAddress(module_, "SnmpExtensionTrap")));
        close_ = reinterpret_cast<PFNSNMPEXTENSIONCLOSE>(reinterpret_cast<void (*)()>(GetProcAddress(module_, "SnmpExtensionClose")));
    }
    ~PyxHost() {
        if (initialised_) close();
        if (module_) FreeLibrary(module_);
    }
    PyxHost(const PyxHost&) = delete;
    PyxHost& operator=(const PyxHost&) = delete;

    bool loaded() const { return module_ && init_ && query_ && trap_ && close_; }
    HMODULE module() const { return module_; }

    BOOL init(DWORD uptimeReference = 0) {
        AsnObjectIdentifier view{};
        BOOL ok = init_(uptimeReference, &trapEvent_, &view);
        if (ok) {
            initialised_ = true;
            view_.assign(view.ids, view.ids + view.idLength);
        }
        return ok;
    }
    void close() {
        close_();
        initialised_ = false;
    }
    // Forgets that the library was initialised (a host that unloads it without closing it).
    void forget() { initialised_ = false; }
    HANDLE trapEvent() const { return trapEvent_; }
    const Oid& view() const { return view_; }

    // One request; the bindings are allocated and freed as the SNMP service does.
    Answer query(BYTE type, const std::vector<Oid>& names) {
        SnmpVarBindList list{};
        list.len = static_cast<UINT>(names.size());
        list.list = static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(static_cast<UINT>(sizeof(SnmpVarBind) * (names.size() + 1))));
        for (size_t i = 0; i < names.size(); ++i) {
            AsnObjectIdentifier from{static_cast<UINT>(names[i].size()), const_cast<UINT*>(names[i].data())};
            AsnObjectIdentifier name{};
            SnmpUtilOidCpy(&name, &from);
            std::memcpy(&list.list[i].name, &name, sizeof name);
            AsnAny null{};
            null.asnType = ASN_NULL;
            std::memcpy(&list.list[i].value, &null, sizeof null);
        }
        Answer answer;
        EXPECT_TRUE(query_(type, &list, &answer.status, &answer.index));
        for (size_t i = 0; i < names.size(); ++i) answer.vars.push_back(readBinding(list.list[i]));
        SnmpUtilVarBindListFree(&list);
        return answer;
    }
    Answer get(const std::vector<std::string>& names) { return query(SNMP_PDU_GET, oids(names)); }
    Answer next(const std::vector<std::string>& names) { return query(SNMP_PDU_GETNEXT, oids(names)); }

    // Every variable from the view on, one GETNEXT at a time, up to the end marker (not included).
    std::vector<Var> walk() {
        std::vector<Var> vars;
        Oid name = view_;
        for (size_t guard = 0; guard < 100000; ++guard) {
            Answer answer = query(SNMP_PDU_GETNEXT, {name});
            EXPECT_EQ(answer.status, SNMP_ERRORSTATUS_NOERROR);
            if (answer.vars[0].name == "end" || answer.status != 0) break;
            vars.push_back(answer.vars[0]);
            name = oid(answer.vars[0].name);
        }
        return vars;
    }

    // The next queued trap, as the service collects it; false when there is none. The host frees it.
    bool trap(Trap& out) {
        AsnObjectIdentifier enterprise{};
        SnmpVarBindList list{};
        out = Trap{};
        if (!trap_(&enterprise, &out.generic, &out.specific, &out.timeStamp, &list)) return false;
        out.enterprise.assign(enterprise.ids, enterprise.ids + enterprise.idLength);
        for (UINT i = 0; i < list.len; ++i) out.vars.push_back(readBinding(list.list[i]));
        SnmpUtilVarBindListFree(&list);
        return true;
    }
    std::vector<Trap> traps() {
        std::vector<Trap> all;
        Trap t;
        while (trap(t)) all.push_back(t);
        return all;
    }

    static std::vector<Oid> oids(const std::vector<std::string>& names) {
        std::vector<Oid> list;
        for (const std::string& name : names) list.push_back(oid(name));
        return list;
    }

private:
    HMODULE module_ = nullptr;
    PFNSNMPEXTENSIONINIT init_ = nullptr;
    PFNSNMPEXTENSIONQUERY query_ = nullptr;
    PFNSNMPEXTENSIONTRAP trap_ = nullptr;
    PFNSNMPEXTENSIONCLOSE close_ = nullptr;
    bool initialised_ = false;
    HANDLE trapEvent_ = nullptr;
    Oid view_;
};

// Each test on a machine root of its own, so the tests of one program can also run in one process.
class PyxFixture : public stor_test::FreshRoot {};

// agentsim registered where the library looks for it, serving `config` and `events`.
inline std::unique_ptr<agent::AgentSim> startAgent(const std::string& config, std::vector<agent::Event> events = {}) {
    agent::Scenario scenario;
    scenario.config = config;
    scenario.events = std::move(events);
    agent::Options options;
    options.registerAgent = true;
    return std::make_unique<agent::AgentSim>(std::move(scenario), options);
}

inline agent::Event event(int32_t code, int32_t sequence, const std::string& message, int32_t adapter = 0,
                          int32_t logicalDrive = 0) {
    agent::Event e;
    e.code = code;
    e.sequence = sequence;
    e.message = message;
    e.adapter = adapter;
    e.logicalDrive = logicalDrive;
    return e;
}

}  // namespace pyx_test
