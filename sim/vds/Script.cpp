// vdssim's script: one command a line, each a call (or two) against the loaded providers (README.md).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <type_traits>

#include "sim/vds/Internal.h"

namespace vdssim {

namespace {

using Words = std::vector<std::string>;

// Runs a text script against the loaded providers. runScript cuts each line into words, and
// Impl::command picks a branch by the first word, checks the other words, calls the provider and
// logs the outcome. Objects and asynchronous operations are named by labels and looked up in the
// maps and lists of Impl, so one command can use what an earlier one made. A command that cannot
// be carried out as written returns false and ends the script, while a failing HRESULT from a
// provider is only logged and the script goes on.
bool number(const std::string& text, ULONGLONG& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    // Base 0 lets the prefix choose the radix: 0x10 is 16, 010 is 8 and 10 is ten. A minus sign is
    // accepted and wraps, so -1 becomes the largest 64-bit value.
    value = std::strtoull(text.c_str(), &end, 0);
    // The number must use up the whole text, so 12k is refused rather than read as 12.
    return end && *end == '\0';
}

template <class T>
bool number(const std::string& text, T& value) {
    // An enumeration holds only the values of its enumerators' bit width; the script may name any number.
    static_assert(!std::is_enum_v<T>, "read into an integer and convert with argument()");
    ULONGLONG wide = 0;
    // wide is a ULONGLONG, so this picks the non-template overload and does not recurse. On
    // failure the caller's value keeps what it had.
    if (!number(text, wide)) return false;
    // The cast drops the upper bits without an error: -1 read into a SHORT is -1 again, and 65537
    // becomes 1.
    value = static_cast<T>(wide);
    return true;
}

// A number of the script as an enumeration-typed argument, made right at the call as a client's call from
// another process would carry it. The script may name a value outside the enumeration's range to try a
// provider's checks; the number stays an integer everywhere else (the logs included), since reading such a
// value as the enumeration is undefined.
template <class Enum>
Enum argument(ULONG value) {
    return static_cast<Enum>(value);
}

// Answers a new reference that the caller must release, or null when the object is null or lacks
// the interface. Accepting null lets a caller pass on the result of a failed lookup and test only
// once.
template <class Itf>
Itf* as(HeldObject* object, const IID& iid) {
    if (!object || !object->object) return nullptr;
    Itf* itf = nullptr;
    object->object->QueryInterface(iid, reinterpret_cast<void**>(&itf));
    return itf;
}

// Hints as key=value words: mask, size, readsize, readalign, writesize, writealign, drives, stripe, and the
// switches fastcrash, mostlyreads, seqreads, seqwrites, remap, verify, writethrough, checksum, yankable,
// rebuild.
bool parseHints(const Words& words, size_t from, VDS_HINTS& hints, std::string& error) {
    // Starts from all zeros, so a command without hint words still yields a defined structure, and
    // from == words.size() succeeds at once.
    hints = VDS_HINTS{};
    for (size_t i = from; i < words.size(); ++i) {
        size_t eq = words[i].find('=');
        if (eq == std::string::npos) {
            error = "a hint is key=value: " + words[i];
            return false;
        }
        std::string key = words[i].substr(0, eq), value = words[i].substr(eq + 1);
        ULONGLONG v = 0;
        if (!number(value, v)) {
            error = "not a number: " + value;
            return false;
        }
        auto flag = static_cast<BOOL>(v != 0);
        // The mask is taken only from its own word and is not derived from the other hints. For
        // example, mask=0x10 stripe=65536 remap=1 sets ullHintMask to 16, ulStripeSize to 65536
        // and bRemapEnabled to TRUE, while stripe=65536 alone leaves the mask 0.
        if (key == "mask") hints.ullHintMask = v;
        else if (key == "size") hints.ullExpectedMaximumSize = v;
        else if (key == "readsize") hints.ulOptimalReadSize = static_cast<ULONG>(v);
        else if (key == "readalign") hints.ulOptimalReadAlignment = static_cast<ULONG>(v);
        else if (key == "writesize") hints.ulOptimalWriteSize = static_cast<ULONG>(v);
        else if (key == "writealign") hints.ulOptimalWriteAlignment = static_cast<ULONG>(v);
        else if (key == "drives") hints.ulMaximumDriveCount = static_cast<ULONG>(v);
        else if (key == "stripe") hints.ulStripeSize = static_cast<ULONG>(v);
        else if (key == "fastcrash") hints.bFastCrashRecoveryRequired = flag;
        else if (key == "mostlyreads") hints.bMostlyReads = flag;
        else if (key == "seqreads") hints.bOptimizeForSequentialReads = flag;
        else if (key == "seqwrites") hints.bOptimizeForSequentialWrites = flag;
        else if (key == "remap") hints.bRemapEnabled = flag;
        else if (key == "verify") hints.bReadBackVerifyEnabled = flag;
        else if (key == "writethrough") hints.bWriteThroughCachingEnabled = flag;
        else if (key == "checksum") hints.bHardwareChecksumEnabled = flag;
        else if (key == "yankable") hints.bIsYankable = flag;
        else if (key == "rebuild") hints.sRebuildPriority = static_cast<SHORT>(v);
        else {
            error = "unknown hint: " + key;
            return false;
        }
    }
    return true;
}

std::string hintsText(const VDS_HINTS& h) {
    std::ostringstream out;
    // Only the mask is in hexadecimal; std::dec switches back, or the sizes after it would be
    // printed in hexadecimal too.
    out << "mask=0x" << std::hex << h.ullHintMask << std::dec << " size=" << h.ullExpectedMaximumSize
        << " drives=" << h.ulMaximumDriveCount << " stripe=" << h.ulStripeSize
        << " fastcrash=" << h.bFastCrashRecoveryRequired << " mostlyreads=" << h.bMostlyReads
        << " writethrough=" << h.bWriteThroughCachingEnabled << " rebuild=" << h.sRebuildPriority;
    return out.str();
}

}  // namespace

// Needs at least one word, which the callers check before they call. True means that the command
// was carried out, even if the provider answered with a failure; the log holds that result.
bool Service::Impl::command(const Words& w, std::string& error) {
    const std::string& name = w[0];
    // Looks up word i as a label and sets error itself when the word is missing or unknown. The
    // mutex is held for the lookup only, so the provider is later called without it.
    auto object = [&](size_t i) -> HeldObject* {
        if (i >= w.size()) {
            error = name + ": an object is missing";
            return nullptr;
        }
        std::lock_guard guard(mutex);
        HeldObject* found = find(w[i]);
        if (!found) error = name + ": no object " + w[i];
        return found;
    };
    // Collects ids up to the first word with an equals sign and leaves end there, where the hints
    // begin. For createlun S1 1 1048576 D1 D2 stripe=65536, from is 4, the ids are those of D1 and
    // D2, and end is 6. The kind of object is not checked, so the id of any held object goes
    // through.
    auto driveIds = [&](size_t from, std::vector<VDS_OBJECT_ID>& ids, size_t& end) {
        for (end = from; end < w.size() && w[end].find('=') == std::string::npos; ++end) {
            HeldObject* drive = object(end);
            if (!drive) return false;
            ids.push_back(drive->id);
        }
        return true;
    };
    // Puts the operation under the next label, A1, A2 and so on, and passes the caller's reference
    // to the map, where wait, cancel and status find it. A null operation is logged as a dash and
    // uses up no number.
    auto newAsync = [&](IVdsAsync* async) {
        if (!async) return std::string("-");
        std::lock_guard guard(mutex);
        std::string made = "A" + std::to_string(++counters["A"]);
        asyncs[made] = async;
        return made;
    };
    // The pointer is borrowed from the map, so callers must not release it.
    auto asyncOf = [&](size_t i) -> IVdsAsync* {
        std::lock_guard guard(mutex);
        auto it = i < w.size() ? asyncs.find(w[i]) : asyncs.end();
        if (it == asyncs.end()) error = name + ": no asynchronous operation " + (i < w.size() ? w[i] : "");
        return it == asyncs.end() ? nullptr : it->second;
    };
    // Commands that address a provider rather than an object go to the first one loaded.
    auto provider = [&]() -> LoadedProvider* {
        std::lock_guard guard(mutex);
        if (providers.empty()) error = name + ": no provider is loaded";
        return providers.empty() ? nullptr : &providers.front();
    };

    if (name == "createlun" || name == "maxcreate") {
        HeldObject* target = object(1);
        ULONG type = 0;
        ULONGLONG size = 0;
        // Index of the first drive word: createlun has a size at index 3, maxcreate does not.
        size_t at = name == "createlun" ? 4 : 3;
        if (!target || w.size() < at || !number(w[2], type) || (name == "createlun" && !number(w[3], size))) {
            // object() may have set a more exact message already; the usage text is for the case
            // where the other words are at fault. The branches below follow the same pattern.
            if (error.empty()) error = name + ": <subsystem> <type>" + (name == "createlun" ? " <bytes>" : "") +
                                       " <drive>... [hint=value...]";
            return false;
        }
        std::vector<VDS_OBJECT_ID> ids;
        size_t end = 0;
        VDS_HINTS hints{};
        // The words are fully checked before an interface is requested, so this early return has
        // no reference to give back.
        if (!driveIds(at, ids, end) || !parseHints(w, end, hints, error)) return false;
        IVdsSubSystem* subsystem = as<IVdsSubSystem>(target, IID_IVdsSubSystem);
        if (!subsystem) {
            error = name + ": " + w[1] + " is no subsystem";
            return false;
        }
        // Without drive words the buffer stays unallocated and the provider gets a null array with
        // a count of 0.
        InBuffer<VDS_OBJECT_ID> drives(ids.data(), ids.size());
        InBuffer<VDS_HINTS> inHints(&hints, 1);
        std::ostringstream line;
        if (name == "createlun") {
            InText mask("");
            IVdsAsync* async = nullptr;
            HRESULT hr = subsystem->CreateLun(argument<VDS_LUN_TYPE>(type), size, drives.get(),
                                              static_cast<LONG>(ids.size()), mask.get(), inHints.get(), &async);
            // newAsync registers the operation while the line is being written, and only if the
            // call succeeded, so each label in the log can be waited for.
            line << "IVdsSubSystem::CreateLun(" << w[1] << ", type=" << type << ", size=" << size << ", "
                 << ids.size() << " drives, " << hintsText(hints) << ") -> " << hrText(hr)
                 << " async=" << newAsync(SUCCEEDED(hr) ? async : nullptr);
            // A failed call that still handed out an operation got no label above, so its
            // reference is dropped here.
            if (FAILED(hr) && async) async->Release();
        } else {
            ULONGLONG max = 0;
            HRESULT hr = subsystem->QueryMaxLunCreateSize(argument<VDS_LUN_TYPE>(type), drives.get(),
                                                          static_cast<LONG>(ids.size()), inHints.get(), &max);
            line << "IVdsSubSystem::QueryMaxLunCreateSize(" << w[1] << ", type=" << type << ", " << ids.size()
                 << " drives) -> " << hrText(hr) << " max=" << max;
        }
        subsystem->Release();
        log(line.str());
        return true;
    }
    if (name == "extend" || name == "maxextend" || name == "shrink") {
        HeldObject* target = object(1);
        ULONGLONG bytes = 0;
        // extend and shrink take a byte count at index 2; for maxextend the drives start there
        // instead.
        bool sized = name != "maxextend";
        if (!target || (sized && (w.size() < 3 || !number(w[2], bytes)))) {
            if (error.empty()) error = name + ": <lun>" + (sized ? " <bytes>" : "") + " <drive>...";
            return false;
        }
        std::vector<VDS_OBJECT_ID> ids;
        size_t end = 0;
        // shrink takes no drives, so words after its size are not looked at.
        if (name != "shrink" && !driveIds(sized ? 3 : 2, ids, end)) return false;
        IVdsLun* lun = as<IVdsLun>(target, IID_IVdsLun);
        if (!lun) {
            error = name + ": " + w[1] + " is no LUN";
            return false;
        }
        InBuffer<VDS_OBJECT_ID> drives(ids.data(), ids.size());
        std::ostringstream line;
        if (name == "maxextend") {
            ULONGLONG max = 0;
            HRESULT hr = lun->QueryMaxLunExtendSize(drives.get(), static_cast<LONG>(ids.size()), &max);
            line << "IVdsLun::QueryMaxLunExtendSize(" << w[1] << ", " << ids.size() << " drives) -> " << hrText(hr)
                 << " max=" << max;
        } else {
            IVdsAsync* async = nullptr;
            HRESULT hr = name == "extend" ? lun->Extend(bytes, drives.get(), static_cast<LONG>(ids.size()), &async)
                                          : lun->Shrink(bytes, &async);
            line << (name == "extend" ? "IVdsLun::Extend(" : "IVdsLun::Shrink(") << w[1] << ", bytes=" << bytes;
            if (name == "extend") line << ", " << ids.size() << " drives";
            line << ") -> " << hrText(hr) << " async=" << newAsync(SUCCEEDED(hr) ? async : nullptr);
            if (FAILED(hr) && async) async->Release();
        }
        lun->Release();
        log(line.str());
        return true;
    }
    if (name == "delete") {
        HeldObject* target = object(1);
        IVdsLun* lun = as<IVdsLun>(target, IID_IVdsLun);
        if (!lun) {
            // With no word 1, object() has already set error, so w[1] is read only when it exists.
            if (error.empty()) error = "delete: " + w[1] + " is no LUN";
            return false;
        }
        HRESULT hr = lun->Delete();
        lun->Release();
        log("IVdsLun::Delete(" + w[1] + ") -> " + hrText(hr));
        return true;
    }
    if (name == "wait" || name == "cancel" || name == "status") {
        IVdsAsync* async = asyncOf(1);
        if (!async) return false;
        std::ostringstream line;
        if (name == "cancel") {
            line << "IVdsAsync::Cancel(" << w[1] << ") -> " << hrText(async->Cancel());
        } else if (name == "status") {
            // Preset because a failing call may leave it unwritten; the logged result means
            // something only when the call itself succeeded.
            HRESULT result = S_OK;
            ULONG percent = 0;
            HRESULT hr = async->QueryStatus(&result, &percent);
            line << "IVdsAsync::QueryStatus(" << w[1] << ") -> " << hrText(hr) << " result=" << hrText(result)
                 << " percent=" << percent;
        } else {
            HRESULT result = S_OK;
            VDS_ASYNC_OUTPUT output{};
            // Blocks this thread until the operation ends. To cancel while it waits, a script
            // needs a second thread, as in together wait A1 ; cancel A1. The operation keeps its
            // label afterwards.
            HRESULT hr = async->Wait(&result, &output);
            line << "IVdsAsync::Wait(" << w[1] << ") -> " << hrText(hr) << " result=" << hrText(result)
                 << " output=" << output.type;
            // The output is a union chosen by type, so cl may be read only for a LUN creation.
            if (SUCCEEDED(hr) && output.type == VDS_ASYNCOUT_CREATELUN && output.cl.pLunUnk) {
                IVdsLun* lun = nullptr;
                if (SUCCEEDED(output.cl.pLunUnk->QueryInterface(IID_IVdsLun, reinterpret_cast<void**>(&lun)))) {
                    VDS_LUN_PROP prop{};
                    if (SUCCEEDED(lun->GetProperties(&prop))) {
                        // Only the id is needed here, but the texts in the properties belong to
                        // the caller and must be freed; CoTaskMemFree accepts null.
                        CoTaskMemFree(prop.pwszFriendlyName);
                        CoTaskMemFree(prop.pwszIdentification);
                        CoTaskMemFree(prop.pwszUnmaskingList);
                        // A new id gets its L label here, so the log can name the LUN. This labels
                        // the id only and does not add the object to the held ones.
                        line << " lun=" << label(prop.id, "L");
                    }
                    // This reference came from QueryInterface and is separate from the one in the
                    // output, so both are released.
                    lun->Release();
                }
                output.cl.pLunUnk->Release();  // the [out] reference is the caller's to release
            }
        }
        log(line.str());
        return true;
    }
    if (name == "setflags" || name == "clearflags") {
        HeldObject* target = object(1);
        ULONG flags = 0;
        IVdsDrive* drive = as<IVdsDrive>(target, IID_IVdsDrive);
        if (!drive || w.size() < 3 || !number(w[2], flags)) {
            // The drive may be valid while the flags are missing or malformed, so its reference
            // has to be given back on this path too.
            if (drive) drive->Release();
            if (error.empty()) error = name + ": <drive> <flags>";
            return false;
        }
        HRESULT hr = name == "setflags" ? drive->SetFlags(flags) : drive->ClearFlags(flags);
        drive->Release();
        // The longest text is 0x with eight digits and the terminator, 11 bytes.
        char text[16];
        std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(flags));
        log(std::string(name == "setflags" ? "IVdsDrive::SetFlags(" : "IVdsDrive::ClearFlags(") + w[1] + ", " + text +
            ") -> " + hrText(hr));
        return true;
    }
    if (name == "setstatus") {
        HeldObject* target = object(1);
        ULONG status = 0;
        if (!target || w.size() < 3 || !number(w[2], status)) {
            if (error.empty()) error = "setstatus: <object> <status>";
            return false;
        }
        // Stays in place when the object does not offer the interface, so that case appears in the
        // log as a result and does not stop the script.
        HRESULT hr = E_NOINTERFACE;
        std::string itf;
        if (target->type == VDS_OT_SUB_SYSTEM) {
            IVdsSubSystem* s = as<IVdsSubSystem>(target, IID_IVdsSubSystem);
            itf = "IVdsSubSystem";
            // The assignment binds tighter than the comma: hr keeps the answer of SetStatus, and
            // Release runs after it, still under the if. The same form is used for the other
            // objects and commands below.
            if (s) hr = s->SetStatus(argument<VDS_SUB_SYSTEM_STATUS>(status)), s->Release();
        } else if (target->type == VDS_OT_DRIVE) {
            IVdsDrive* d = as<IVdsDrive>(target, IID_IVdsDrive);
            itf = "IVdsDrive";
            if (d) hr = d->SetStatus(argument<VDS_DRIVE_STATUS>(status)), d->Release();
        } else {
            // Whatever is neither a subsystem nor a drive is tried as a LUN.
            IVdsLun* l = as<IVdsLun>(target, IID_IVdsLun);
            itf = "IVdsLun";
            if (l) hr = l->SetStatus(argument<VDS_LUN_STATUS>(status)), l->Release();
        }
        log(itf + "::SetStatus(" + w[1] + ", " + std::to_string(status) + ") -> " + hrText(hr));
        return true;
    }
    if (name == "maintenance") {
        // The object is word 2 here, because word 1 says start, stop or pulse.
        HeldObject* target = object(2);
        ULONG operation = 0, count = 0;
        const std::string kind = w.size() > 1 ? w[1] : "";
        if (!target || w.size() < 4 || !number(w[3], operation) ||
            (kind != "start" && kind != "stop" && kind != "pulse") ||
            (kind == "pulse" && (w.size() < 5 || !number(w[4], count)))) {
            if (error.empty()) error = "maintenance: start|stop|pulse <object> <operation> [count]";
            return false;
        }
        // The type of the object is not checked; whether it can do maintenance is decided by its
        // QueryInterface.
        IVdsMaintenance* m = as<IVdsMaintenance>(target, IID_IVdsMaintenance);
        HRESULT hr = E_NOINTERFACE;
        if (m) {
            // Converts anew at the call, so the enumeration value is not stored while operation
            // remains an integer for the log.
            const auto op = [&] { return argument<VDS_MAINTENANCE_OPERATION>(operation); };
            hr = kind == "start"  ? m->StartMaintenance(op())
                 : kind == "stop" ? m->StopMaintenance(op())
                                  : m->PulseMaintenance(op(), count);
            m->Release();
        }
        std::string method = kind == "start" ? "StartMaintenance" : kind == "stop" ? "StopMaintenance" : "PulseMaintenance";
        log("IVdsMaintenance::" + method + "(" + w[2] + ", " + std::to_string(operation) +
            (kind == "pulse" ? ", " + std::to_string(count) : "") + ") -> " + hrText(hr));
        return true;
    }
    if (name == "name") {
        HeldObject* target = object(1);
        if (!target || w.size() < 3) {
            if (error.empty()) error = "name: <subsystem|lun> <text>";
            return false;
        }
        std::string text = w[2];
        // runScript has split the text at white space, so it is put together again with single
        // spaces; several blanks in a row become one.
        for (size_t i = 3; i < w.size(); ++i) text += " " + w[i];
        InText inText(text);
        HRESULT hr = E_NOINTERFACE;
        std::string itf = target->type == VDS_OT_SUB_SYSTEM ? "IVdsSubSystemNaming" : "IVdsLunNaming";
        if (target->type == VDS_OT_SUB_SYSTEM) {
            IVdsSubSystemNaming* n = as<IVdsSubSystemNaming>(target, IID_IVdsSubSystemNaming);
            if (n) hr = n->SetFriendlyName(inText.get()), n->Release();
        } else {
            IVdsLunNaming* n = as<IVdsLunNaming>(target, IID_IVdsLunNaming);
            if (n) hr = n->SetFriendlyName(inText.get()), n->Release();
        }
        log(itf + "::SetFriendlyName(" + w[1] + ", \"" + text + "\") -> " + hrText(hr));
        return true;
    }
    if (name == "queryhints" || name == "applyhints") {
        HeldObject* target = object(1);
        VDS_HINTS hints{};
        if (!target || (name == "applyhints" && !parseHints(w, 2, hints, error))) {
            if (error.empty()) error = name + ": <lun|plex> [hint=value...]";
            return false;
        }
        HRESULT hr = E_NOINTERFACE;
        // Only a plex goes through IVdsLunPlex; other types are tried as a LUN.
        bool plex = target->type == VDS_OT_LUN_PLEX;
        // The copy is made here, so the hints must be parsed before this line. ApplyHints reads
        // the copy, while QueryHints writes to hints itself.
        InBuffer<VDS_HINTS> in(&hints, 1);
        if (plex) {
            IVdsLunPlex* p = as<IVdsLunPlex>(target, IID_IVdsLunPlex);
            if (p) hr = name == "queryhints" ? p->QueryHints(&hints) : p->ApplyHints(in.get()), p->Release();
        } else {
            IVdsLun* l = as<IVdsLun>(target, IID_IVdsLun);
            if (l) hr = name == "queryhints" ? l->QueryHints(&hints) : l->ApplyHints(in.get()), l->Release();
        }
        // Applied hints are shown among the arguments, queried ones after the result and only if
        // the query succeeded.
        log(std::string(plex ? "IVdsLunPlex::" : "IVdsLun::") + (name == "queryhints" ? "QueryHints(" : "ApplyHints(") +
            w[1] + (name == "applyhints" ? ", " + hintsText(hints) : "") + ") -> " + hrText(hr) +
            (name == "queryhints" && SUCCEEDED(hr) ? " " + hintsText(hints) : ""));
        return true;
    }
    if (name == "reenumerate" || name == "refresh") {
        // With an object, reenumerate addresses that subsystem; without one, both commands address
        // the whole provider.
        if (w.size() > 1) {
            HeldObject* target = object(1);
            IVdsSubSystem* s = as<IVdsSubSystem>(target, IID_IVdsSubSystem);
            // refresh exists only for the provider, so any object after it is refused, and a
            // subsystem reference already taken is released first.
            if (!s || name == "refresh") {
                if (s) s->Release();
                if (error.empty()) error = name + ": " + w[1] + " is no subsystem";
                return false;
            }
            HRESULT hr = s->Reenumerate();
            s->Release();
            log("IVdsSubSystem::Reenumerate(" + w[1] + ") -> " + hrText(hr));
            return true;
        }
        LoadedProvider* p = provider();
        if (!p || !p->hwProvider) return false;
        HRESULT hr = name == "refresh" ? p->hwProvider->Refresh() : p->hwProvider->Reenumerate();
        log(std::string("IVdsHwProvider::") + (name == "refresh" ? "Refresh(" : "Reenumerate(") + p->label + ") -> " +
            hrText(hr));
        return true;
    }
    if (name == "getobject") {
        HeldObject* target = object(1);
        if (!target) return false;
        // Asks again by the type and id already held. lookUp returns nothing, so the command
        // counts as done whatever the provider answers.
        lookUp(target->type, target->id);
        return true;
    }
    if (name == "getdrive") {
        HeldObject* target = object(1);
        // Signed like the parameters of GetDrive, so a script can pass -1 to try a provider's
        // checks.
        SHORT bus = 0, slot = 0;
        IVdsSubSystem* s = as<IVdsSubSystem>(target, IID_IVdsSubSystem);
        if (!s || w.size() < 4 || !number(w[2], bus) || !number(w[3], slot)) {
            if (s) s->Release();
            if (error.empty()) error = "getdrive: <subsystem> <bus> <slot>";
            return false;
        }
        IVdsDrive* drive = nullptr;
        HRESULT hr = s->GetDrive(bus, slot, &drive);
        s->Release();
        // Stays empty when no drive or no properties came back; the log line then ends with the
        // result.
        std::string found;
        if (SUCCEEDED(hr) && drive) {
            VDS_DRIVE_PROP prop{};
            if (SUCCEEDED(drive->GetProperties(&prop))) {
                CoTaskMemFree(prop.pwszFriendlyName);
                CoTaskMemFree(prop.pwszIdentification);
                found = " drive=" + knownLabel(prop.id);
            }
        }
        if (drive) drive->Release();
        log("IVdsSubSystem::GetDrive(" + w[1] + ", " + std::to_string(bus) + ", " + std::to_string(slot) + ") -> " +
            hrText(hr) + found);
        return true;
    }
    if (name == "properties") {
        HeldObject* target = object(1);
        if (!target) return false;
        GUID id{};
        std::string summary;
        // Borrowed and cast without QueryInterface. This is valid only because a held object
        // stores the main interface of its type, so type and object must agree.
        IUnknown* itf = target->object;
        if (target->type == VDS_OT_SUB_SYSTEM) subsystemProperties(static_cast<IVdsSubSystem*>(itf), w[1], id, summary);
        else if (target->type == VDS_OT_DRIVE) driveProperties(static_cast<IVdsDrive*>(itf), w[1], id, summary);
        else if (target->type == VDS_OT_LUN) lunProperties(static_cast<IVdsLun*>(itf), w[1], id, summary);
        else plexProperties(static_cast<IVdsLunPlex*>(itf), w[1], id, summary);
        // Locked only after the provider has answered. The entry is looked up again by label,
        // since the list may have changed while the mutex was free.
        std::lock_guard guard(mutex);
        // An empty summary leaves the one from the last reading in place.
        if (!summary.empty())
            if (HeldObject* held = find(w[1])) held->summary = summary;
        return true;
    }
    if (name == "createdlun") {
        // The path is a single word, so one that contains blanks is refused here.
        if (w.size() != 2) {
            error = "createdlun: <device path>";
            return false;
        }
        LoadedProvider* p = provider();
        if (!p) return false;
        queryIfCreatedLun(*p, w[1]);
        return true;
    }
    if (name == "onunload") {
        // OnUnload alone, or while another command's calls are in flight on a second thread.
        LoadedProvider* p = provider();
        if (!p) return false;
        // The rest of the line is a command of its own, as in onunload wait A1.
        Words other(w.begin() + 1, w.end());
        std::string otherError;
        bool otherOk = true;
        std::thread inFlight;
        if (!other.empty())
            inFlight = std::thread([&] {
                // COM is initialised per thread, so the new thread joins the multithreaded
                // apartment before its command makes calls.
                CoInitializeEx(nullptr, COINIT_MULTITHREADED);
                otherOk = command(other, otherError);
                CoUninitialize();
            });
        // Nothing orders this call against the other thread's command, so the two log lines may
        // come in either order.
        HRESULT hr = p->privateItf->OnUnload(FALSE);
        log("IVdsProviderPrivate::OnUnload(" + p->label + ", FALSE) -> " + hrText(hr));
        // The join comes before otherOk and otherError are read, as the thread writes both, and
        // before they go out of scope. Destroying a thread that is still joinable would end the
        // program.
        if (inFlight.joinable()) inFlight.join();
        if (!otherOk) error = otherError;
        return otherOk;
    }
    error = "unknown command: " + name;
    return false;
}

namespace {

// What the system reads of a disk, through the two IOCTLs a provider uses for a LUN's identification: the
// storage device descriptor (IOCTL_STORAGE_QUERY_PROPERTY, device property, standard query) and the
// extended drive geometry with its partition information (IOCTL_DISK_GET_DRIVE_GEOMETRY_EX).
constexpr DWORD kQueryProperty = 0x2D1400;
constexpr DWORD kGeometryEx = 0x700A0;

// Answers 0 when the four bytes do not fit in the buffer. Copying avoids an unaligned read.
DWORD read32(const std::vector<BYTE>& bytes, size_t offset) {
    DWORD value = 0;
    if (offset + 4 <= bytes.size()) std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// The NUL-terminated text at a descriptor offset (0: none), bounded by what the device returned.
std::string descriptorText(const std::vector<BYTE>& bytes, DWORD returned, size_t offsetField) {
    DWORD offset = read32(bytes, offsetField);
    // An offset at or past the end of the answer counts as no text. The caller must keep returned
    // within the buffer size.
    if (offset == 0 || offset >= returned) return {};
    size_t end = offset;
    while (end < returned && bytes[end] != 0) ++end;
    return std::string(reinterpret_cast<const char*>(bytes.data() + offset), end - offset);
}

}  // namespace

// Opens the disk, fills a LUN description from two IOCTLs and passes it to the provider. Each
// IOCTL may fail on its own; its fields then stay zero or empty and the provider is still asked.
// The outcome is only logged, so an unreadable path does not stop the script.
void Service::Impl::queryIfCreatedLun(LoadedProvider& p, const std::string& devicePath) {
    std::ostringstream line;
    line << "IVdsHwProviderPrivate::QueryIfCreatedLun(" << p.label << ", \"" << devicePath << "\"";
    // Checked first, so the disk is not opened for a provider without the private interface.
    if (!p.hwPrivate) {
        log(line.str() + ") -> E_NOINTERFACE");
        return;
    }
    HANDLE disk = CreateFileA(devicePath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (disk == INVALID_HANDLE_VALUE) {
        log("CreateFileA(\"" + devicePath + "\") -> error " + std::to_string(GetLastError()));
        return;
    }
    std::vector<BYTE> buffer(16384, 0);
    // All zeros ask for the device property with a standard query.
    BYTE query[12] = {};
    DWORD returned = 0;
    std::string vendor, product, revision, serial;
    VDS_LUN_INFORMATION info{};
    info.m_version = VER_VDS_LUN_INFORMATION;
    if (DeviceIoControl(disk, kQueryProperty, query, sizeof query, buffer.data(), static_cast<DWORD>(buffer.size()),
                        &returned, nullptr)) {
        // Keeps the text search inside the buffer even if the device reports more bytes than it
        // was given room for.
        returned = std::min<DWORD>(returned, static_cast<DWORD>(buffer.size()));
        vendor = descriptorText(buffer, returned, 12);
        product = descriptorText(buffer, returned, 16);
        revision = descriptorText(buffer, returned, 20);
        serial = descriptorText(buffer, returned, 24);
        // The buffer is larger than these offsets and was zeroed, so a short answer reads as 0
        // here.
        info.m_DeviceType = buffer[8];
        info.m_DeviceTypeModifier = buffer[9];
        info.m_bCommandQueueing = buffer[11];
        // The bus type as the bytes the device answered: any number may come, the enumeration holds few.
        std::memcpy(&info.m_BusType, buffer.data() + 28, sizeof info.m_BusType);
    }
    // Clears the descriptor, or its leftover bytes could pass for geometry when the second answer
    // is short.
    std::fill(buffer.begin(), buffer.end(), 0);
    if (DeviceIoControl(disk, kGeometryEx, nullptr, 0, buffer.data(), static_cast<DWORD>(buffer.size()), &returned,
                        nullptr) &&
        returned >= 44) {
        // Offset 36 holds the partition style, 0 for MBR. A GPT id takes 16 bytes from offset 40
        // and so needs 56 returned bytes; a 4-byte MBR signature needs 44 and leaves the rest of
        // the GUID zero.
        if (read32(buffer, 36) != 0 && returned >= 56)
            std::memcpy(&info.m_diskSignature, buffer.data() + 40, sizeof(GUID));  // a GPT disk's id
        else
            std::memcpy(&info.m_diskSignature, buffer.data() + 40, 4);  // an MBR signature
    }
    // Closed before the provider is called, so this handle is not open while the provider looks at
    // the disk.
    CloseHandle(disk);
    // The texts and the path cross as [in] buffers of the call.
    InBuffer<char> inVendor(vendor.c_str(), vendor.size() + 1), inProduct(product.c_str(), product.size() + 1),
        inRevision(revision.c_str(), revision.size() + 1), inSerial(serial.c_str(), serial.size() + 1);
    // The pointers must be set before inInfo copies the structure. That copy is shallow, so the
    // four text buffers have to live until the call returns; they are destroyed after inInfo, in
    // reverse order of declaration.
    info.m_szVendorId = inVendor.get();
    info.m_szProductId = inProduct.get();
    info.m_szProductRevision = inRevision.get();
    info.m_szSerialNumber = inSerial.get();
    InBuffer<VDS_LUN_INFORMATION> inInfo(&info, 1);
    InText path(devicePath);
    GUID lunId{};
    HRESULT hr = p.hwPrivate->QueryIfCreatedLun(path.get(), inInfo.get(), &lunId);
    line << ", vendor=\"" << vendor << "\" product=\"" << product << "\" serial=\"" << serial
         << "\" signature=" << guidText(info.m_diskSignature) << ") -> " << hrText(hr);
    // The id is meaningful only after success, so a failure logs no LUN.
    if (SUCCEEDED(hr)) line << " lun=" << knownLabel(lunId);
    log(line.str());
}

// Runs the commands in order and stops at the first that returns false, with its line number in
// error. What earlier commands did is not undone.
bool Service::runScript(const std::string& text, std::string& error) {
    Impl& s = *impl_;
    std::istringstream lines(text);
    int lineNumber = 0;
    for (std::string line; std::getline(lines, line);) {
        // Blank and comment lines count too, so the number in an error matches the script text.
        ++lineNumber;
        // A hash starts a comment anywhere in the line, even inside the text of a name command.
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream split(line);
        Words words;
        for (std::string word; split >> word;) words.push_back(word);
        if (words.empty()) continue;
        s.lookUpArrivals();  // what the last command's notifications announced, before the next command
        std::string failure;
        bool ok = true;
        if (words[0] == "together") {
            // Two commands on two threads at once: "together <command> ; <command>".
            auto semicolon = std::find(words.begin(), words.end(), ";");
            // The semicolon must stand as a word of its own. Without one, first takes all the
            // words and second stays empty, which leads to the usage message.
            Words first(words.begin() + 1, semicolon), second;
            if (semicolon != words.end()) second.assign(semicolon + 1, words.end());
            if (first.empty() || second.empty()) {
                failure = "together: <command> ; <command>";
                ok = false;
            } else {
                std::string e1, e2;
                // ok2 and e2 belong to the other thread until the join, so they are read only
                // after it.
                bool ok1 = true, ok2 = true;
                std::thread other([&] {
                    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
                    ok2 = s.command(second, e2);
                    CoUninitialize();
                });
                // The first command runs on this thread while the second is under way; their order
                // is not fixed.
                ok1 = s.command(first, e1);
                other.join();
                ok = ok1 && ok2;
                // When both commands fail, only the message of the first is reported.
                failure = !ok1 ? e1 : e2;
            }
        } else {
            ok = s.command(words, failure);
        }
        if (!ok) {
            error = "line " + std::to_string(lineNumber) + ": " + failure;
            return false;
        }
    }
    // The last command has no successor to trigger the lookup, so its arrivals are handled here.
    s.lookUpArrivals();
    return true;
}

}  // namespace vdssim
