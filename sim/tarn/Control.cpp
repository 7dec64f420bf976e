// The control language of tests and the daemon: fault injection, events, drive presence, tasks, clock,
// request log and state.
#include <sstream>

#include "sim/tarn/Fields.h"
#include "sim/tarn/Machine.h"
#include "sim/tarn/devicelinks.h"

namespace tarnsim {

namespace {

// Leaves whatever the request does not name as a wildcard: -1 for port and opcode, no CDB bytes,
// no path. The byte keys start at b1 because byte 0 of a CDB is the opcode, which "op" covers. So
// "op=0x5A b2=1" matches mode sense requests for page 1 on each port.
RequestMatch readMatch(Line& l) {
    RequestMatch m;
    m.port = l.has("port") ? l.integer("port", 0, 15) : -1;
    m.opcode = l.has("op") ? l.integer("op", 0, 255) : -1;
    for (int i = 1; i < 12; ++i) {
        std::string key = "b" + std::to_string(i);
        if (l.has(key)) m.cdbBytes.emplace_back(i, l.integer(key, 0, 255));
    }
    if (l.has("path")) m.path = l.hex("path");
    return m;
}

}  // namespace

// Runs one request line against the machine. Each branch reads its fields and calls one of the
// machine's own functions; a ScenarioError thrown on the way becomes an "error: ..." answer here
// instead of reaching the caller.
std::string Machine::control(const std::string& request) {
    try {
        Line l = tokenize(request, 0);
        std::string out;
        std::string error;
        const std::string& k = l.keyword;
        // Makes the port mandatory. Without the check, the fallback of integer() would quietly
        // send the request to port 0.
        auto port = [&] {
            if (!l.has("port")) l.fail("field port: missing");
            return l.integer("port", 0, 15);
        };
        if (k == "fault") {
            Fault f;
            std::string kind = l.text("kind", "reject");
            if (kind == "reject") f.kind = Fault::Reject;
            else if (kind == "ioctl") f.kind = Fault::IoctlError;
            else if (kind == "open") f.kind = Fault::OpenError;
            else l.fail("field kind: '" + kind + "' is not reject, ioctl or open");
            f.match = readMatch(l);
            // With times=0 the fault does not run out, because takeFault counts down positive
            // values only. "after" lets that many matching requests through first: after=2 times=1
            // hits the third match and is then gone.
            f.times = l.integer("times", 1, 1000000);
            f.after = l.integer("after", 0, 1000000);
            f.status = uint16_t(l.integer("status", 2, 0xFFFF));
            f.key = uint8_t(l.integer("key", 5, 15));
            f.asc = uint8_t(l.integer("asc", 0, 255));
            f.ascq = uint8_t(l.integer("ascq", 0, 255));
            f.error = uint32_t(l.number64("error", 31, 0xFFFFFFFF));  // ERROR_GEN_FAILURE
            // Comes before addFault so that a misspelt field refuses the request before a fault is
            // queued.
            l.done();
            addFault(f);
        } else if (k == "clearfaults") {
            l.done();
            clearFaults();
        } else if (k == "event") {
            int p = port();
            Line rest = l;
            // The port belongs to the request and not to the event, so it is taken out before the
            // remaining fields are put back into text for parseEvent.
            rest.fields.erase("port");
            rest.used.clear();
            rest.keyword = "event";
            std::string fields;
            for (auto& [key, value] : rest.fields) fields += key + "=" + value + " ";
            l.used = {};
            for (auto& [key, value] : l.fields) l.used.insert(key);
            if (!addEvent(p, parseEvent(fields), error)) l.fail(error);
        } else if (k == "pull" || k == "insert" || k == "fail") {
            int p = port();
            int channel = l.integer("channel", 0, 255), id = l.integer("id", 0, 255);
            l.done();
            Presence presence = k == "pull" ? Presence::Pulled : k == "fail" ? Presence::Failed : Presence::Present;
            if (!setPresence(p, channel, id, presence, error)) l.fail(error);
        } else if (k == "stuck") {
            int p = port();
            int array = l.integer("array", 0, 255);
            l.done();
            if (!makeStuck(p, array, error)) l.fail(error);
        } else if (k == "task") {
            int p = port();
            int array = l.integer("array", 0, 255);
            std::string kind = l.text("kind", "");
            // Code 0 doubles as "not a known kind", since the real task codes run from 1 to 4.
            uint8_t code = kind == "verify" ? 1 : kind == "rebuild" ? 2 : kind == "clear" ? 3 : kind == "format" ? 4 : 0;
            if (!code) l.fail("field kind: '" + kind + "' is not verify, rebuild, clear or format");
            bool stuck = l.flag("stuck", false);
            l.done();
            if (!startTask(p, array, code, stuck, error)) l.fail(error);
        } else if (k == "advance") {
            int64_t seconds = int64_t(l.number64("seconds", 0, 1ull << 40));
            l.done();
            advance(seconds);
        } else if (k == "log") {
            l.done();
            for (auto& e : requestLog()) out += e.format() + "\n";
        } else if (k == "clearlog") {
            l.done();
            clearRequestLog();
        } else if (k == "state") {
            l.done();
            out = save();
        } else if (k == "stop") {
            l.done();
            stop_ = true;
        } else if (isDeviceKeyword(k) || isControllerKeyword(k)) {
            // Enclosure, port-mode-page, CSMI and flash models: their scenario lines with port= (channel=, id=).
            l.used = {};
            // The device models parse the request text themselves, so the fields are marked as
            // read here without being looked at.
            for (auto& [key, value] : l.fields) l.used.insert(key);
            inspect([&](std::vector<Controller>& cs) {
                error = controlDeviceModels(cs, request);
                if (error.empty()) changed_ = true;  // saved with the next change (and at stop)
            });
            if (!error.empty()) l.fail(error);
        } else {
            l.fail("unknown request '" + k + "'");
        }
        // This last line is what requestTaken looks for at the end of an answer.
        return out + "ok\n";
    } catch (const ScenarioError& e) {
        // Output gathered before the failure is dropped, so a refused request answers with its
        // reason alone.
        return std::string("error: ") + e.what() + "\n";
    }
}

}  // namespace tarnsim
