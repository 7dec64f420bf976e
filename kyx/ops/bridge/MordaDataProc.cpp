// The natives of the Java class com.vek.sysmgt.tolvino.dataproc.MordaDataProc: each converts its Java
// arguments into the library's value types, calls one operation of the process's Kyx library object and
// answers a new MordaRet made from the operation's Ret. The bridge adds no controller logic of its own.
//
// Every native holds storkyx's entry lock for its whole run, the same lock and the same library object as
// the kyxx functions, so a second caller in the agent's process never meets the agent's thread inside the
// library object.
//
// Without a library object a native answers -11 and touches no Java object. A null Java object where the
// contract needs one (an address, an address list or one of its addresses, the chunk array or one of its
// chunks, a chunk's DeviceID, the progress object, the count holder) raises NullPointerException and no
// operation is called; a missing class, field or method of the contract leaves the JVM's own exception
// pending. In both cases the native changes nothing and answers null. A null String is an empty text,
// except where the contract names a default.
#include <jni.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "jni/JavaAddr.h"
#include "jni/JavaText.h"
#include "kyx/StorKyxLibrary.h"
#include "kyx/core/ApiXmlWriter.h"
#include "kyx/core/StorLibC.h"
#include "kyx/core/Task.h"
#include "kyx/core/VStream.h"
#include "kyx/kyxx.h"
#include "storlib/Addr.h"
#include "storlib/Enums.h"
#include "storlib/LogicalDriveSpec.h"
#include "storlib/Ret.h"

namespace {

constexpr int kNotSupported = -1;
constexpr int kBadParameter = -2;
constexpr int kNoMemory = -3;
constexpr int kNoLibrary = -11;
constexpr int kException = -13;
// The answer of checkVersions, which has nothing to compare.
constexpr jint kNoVersionCheck = 404;

constexpr const char* kRetClass = "com/vek/sysmgt/tolvino/dataproc/jni/MordaRet";
constexpr const char* kGetAddrSignature = "(I)Lcom/vek/sysmgt/tolvino/dataproc/jni/TAddr;";
constexpr const char* kDeviceIdSignature = "()Lcom/vek/sysmgt/tolvino/dataproc/util/DeviceID;";
constexpr const char* kStringSignature = "Ljava/lang/String;";

// Text sizes, the terminating NUL included: names and labels, firmware file names, the name of a
// modified logical drive.
constexpr size_t kNameSize = 100;
constexpr size_t kFileSize = 200;
constexpr size_t kSpecNameSize = 256;
constexpr const char* kDefaultSpecName = "Device";

// The controller log is read into one buffer of this size.
constexpr unsigned long kControllerLogSize = 0x200200;

using storjni::throwNull;

// A new MordaRet carrying the first six words of the Ret; the IOC, SCSI and sense words have no place in it.
jobject newMordaRet(JNIEnv* env, const Ret& r) {
    jclass cls = env->FindClass(kRetClass);
    if (cls == nullptr) return nullptr;
    const struct {
        const char* name;
        jint value;
    } fields[] = {
        {"iReturnCode", r.getReturn()},
        {"iAPIReturnCode", r.getAPIReturn()},
        {"iIOCTLReturnCode", r.getIOCTLReturn()},
        {"iRetryNumber", r.getRetryNumber()},
        {"iunSignedReturnValue", static_cast<jint>(r.getUnsignedReturn())},
        {"iSignedReturnValue", r.getSignedReturn()},
    };
    jfieldID ids[6] = {};
    jobject result = nullptr;
    bool found = true;
    for (size_t i = 0; i < 6 && found; ++i) {
        ids[i] = env->GetFieldID(cls, fields[i].name, "I");
        found = ids[i] != nullptr;
    }
    jmethodID ctor = found ? env->GetMethodID(cls, "<init>", "()V") : nullptr;
    if (ctor != nullptr) result = env->NewObject(cls, ctor);
    if (result != nullptr) {
        for (size_t i = 0; i < 6; ++i) env->SetIntField(result, ids[i], fields[i].value);
    }
    env->DeleteLocalRef(cls);
    return result;
}

// The ids of a TAddr, a field of 255 standing for -1.
bool toAddr(JNIEnv* env, jobject taddr, Addr& out) {
    return storjni::toAddr(env, taddr, out, storjni::AddrIds::ByteAllOnes);
}

// The addresses of an address list (any object with "long getAddrCount()" and "TAddr getAddr(int)"), in
// order; a count of 0 or less gives none. False with an exception pending when the list or one of its
// addresses is null, a method is missing or one of them threw.
bool toAddrCollection(JNIEnv* env, jobject list, AddrCollection& out) {
    if (list == nullptr) {
        throwNull(env, "address list");
        return false;
    }
    jclass cls = env->GetObjectClass(list);
    jmethodID countMethod = env->GetMethodID(cls, "getAddrCount", "()J");
    jmethodID addrMethod = countMethod != nullptr ? env->GetMethodID(cls, "getAddr", kGetAddrSignature) : nullptr;
    env->DeleteLocalRef(cls);
    if (addrMethod == nullptr) return false;
    const jlong count = env->CallLongMethod(list, countMethod);
    if (env->ExceptionCheck()) return false;
    // getAddr takes an int index, so no list can name more than 2^31 addresses.
    for (jlong i = 0; i < count && i <= INT32_MAX; ++i) {
        jobject item = env->CallObjectMethod(list, addrMethod, static_cast<jint>(i));
        if (env->ExceptionCheck()) return false;
        Addr a;
        const bool ok = toAddr(env, item, a);
        if (item != nullptr) env->DeleteLocalRef(item);
        if (!ok) return false;
        out.addAddr(a);
    }
    return true;
}

// Stores the first length bytes of text as a Java String in the named String field of self. False with
// an exception pending when the field is missing or memory ran out.
bool storeText(JNIEnv* env, jobject self, const char* field, const char* text, size_t length) {
    bool ok = false;
    jclass cls = env->GetObjectClass(self);
    jfieldID id = env->GetFieldID(cls, field, kStringSignature);
    if (id != nullptr) {
        jstring value = storjni::newJavaString(env, text, length);
        if (value != nullptr) {
            env->SetObjectField(self, id, value);
            env->DeleteLocalRef(value);
            ok = true;
        }
    }
    env->DeleteLocalRef(cls);
    return ok;
}

bool storeWriterText(JNIEnv* env, jobject self, const char* field, ApiXmlWriter& writer) {
    const VStream& stream = writer.getStream();
    return storeText(env, self, field, stream.getText(), stream.getText() == nullptr ? 0 : stream.getLength());
}

// A Java text cut to a fixed buffer; null is an empty text.
template <size_t N>
struct FixedText {
    char text[N];
    long long length;  // the whole Java text's length in bytes, -1 for null
    FixedText(JNIEnv* env, jstring s) : length(storjni::copyJavaText(env, s, text, N)) {}
    bool fits() const { return length < static_cast<long long>(N); }
};

// The common frame of the natives: the entry lock, -11 without a library object, the MordaRet of the
// body's Ret. A body answers no Ret when it left a Java exception pending; no C++ exception leaves a
// native (out of memory: -3, anything else: -13).
template <typename Body>
jobject withLibrary(JNIEnv* env, Body body) {
    storkyx::EntryGuard guard(storkyx::entryLock());
    KyxStorLibC* library = storkyx::library();
    if (library == nullptr) return newMordaRet(env, Ret(kNoLibrary));
    std::optional<Ret> ret;
    try {
        ret = body(*library);
    } catch (const std::bad_alloc&) {
        ret = Ret(kNoMemory);
    } catch (...) {
        ret = Ret(kException);
    }
    if (!ret || env->ExceptionCheck()) return nullptr;
    return newMordaRet(env, *ret);
}

template <typename Call>
jobject withAddress(JNIEnv* env, jobject taddr, Call call) {
    return withLibrary(env, [&](KyxStorLibC& library) -> std::optional<Ret> {
        Addr a;
        if (!toAddr(env, taddr, a)) return std::nullopt;
        return call(library, a);
    });
}

template <typename Call>
jobject withAddressList(JNIEnv* env, jobject taddr, jobject list, Call call) {
    return withLibrary(env, [&](KyxStorLibC& library) -> std::optional<Ret> {
        Addr a;
        if (!toAddr(env, taddr, a)) return std::nullopt;
        AddrCollection drives;
        if (!toAddrCollection(env, list, drives)) return std::nullopt;
        return call(library, a, drives);
    });
}

// The field ids of a progress object, all found or none.
struct ProgressFields {
    static constexpr const char* kNames[9] = {"type",   "status",  "adapter", "logicalDrive", "channel",
                                              "device", "percent", "taskID",  "taskPriority"};
    jfieldID ids[9] = {};

    bool find(JNIEnv* env, jobject progress) {
        jclass cls = env->GetObjectClass(progress);
        bool found = true;
        for (size_t i = 0; i < 9 && found; ++i) {
            ids[i] = env->GetFieldID(cls, kNames[i], "I");
            found = ids[i] != nullptr;
        }
        env->DeleteLocalRef(cls);
        return found;
    }

    void store(JNIEnv* env, jobject progress, const Task& task) const {
        const Addr& a = task.getAddr();
        const jint values[9] = {
            task.getTaskType(),
            task.getTaskState(),
            static_cast<jint>(a.getAdapterID()),
            static_cast<jint>(a.getLogicalDriveID()),
            static_cast<jint>(a.getChannelID()),
            static_cast<jint>(a.getDeviceID()),
            static_cast<jint>(task.getPercentComplete()),
            static_cast<jint>(task.getTaskID()),
            static_cast<jint>(task.getTaskPriority()),
        };
        for (size_t i = 0; i < 9; ++i) env->SetIntField(progress, ids[i], values[i]);
    }
};

// Reads the chunks of modifyLogicalDrive into the spec. Answers the Ret to give instead of calling the
// library (a chunk that cannot be a region of a drive), or nothing; false with an exception pending when an
// object is null or lacks a member.
bool addChunks(JNIEnv* env, jobjectArray chunks, LogicalDriveSpec& spec, std::optional<Ret>& refusal) {
    if (chunks == nullptr) {
        throwNull(env, "chunks");
        return false;
    }
    const jsize count = env->GetArrayLength(chunks);
    for (jsize i = 0; i < count; ++i) {
        jobject chunk = env->GetObjectArrayElement(chunks, i);
        if (chunk == nullptr) {
            if (!env->ExceptionCheck()) throwNull(env, "chunk");
            return false;
        }
        jclass cls = env->GetObjectClass(chunk);
        jfieldID startId = env->GetFieldID(cls, "startSector", "J");
        jfieldID numId = startId != nullptr ? env->GetFieldID(cls, "numSector", "J") : nullptr;
        jfieldID typeId = numId != nullptr ? env->GetFieldID(cls, "type", "I") : nullptr;
        jfieldID groupId = typeId != nullptr ? env->GetFieldID(cls, "group", "I") : nullptr;
        jmethodID deviceMethod =
            groupId != nullptr ? env->GetMethodID(cls, "getDeviceID", kDeviceIdSignature) : nullptr;
        env->DeleteLocalRef(cls);
        if (deviceMethod == nullptr) {
            env->DeleteLocalRef(chunk);
            return false;
        }
        const jlong start = env->GetLongField(chunk, startId);
        const jlong num = env->GetLongField(chunk, numId);
        const jint type = env->GetIntField(chunk, typeId);
        const jint group = env->GetIntField(chunk, groupId);
        jobject device = env->CallObjectMethod(chunk, deviceMethod);
        env->DeleteLocalRef(chunk);
        if (env->ExceptionCheck()) return false;
        if (device == nullptr) {
            throwNull(env, "chunk device");
            return false;
        }
        jclass deviceCls = env->GetObjectClass(device);
        jfieldID adapterId = env->GetFieldID(deviceCls, "adapterID", "I");
        jfieldID channelId = adapterId != nullptr ? env->GetFieldID(deviceCls, "channelID", "I") : nullptr;
        jfieldID deviceId = channelId != nullptr ? env->GetFieldID(deviceCls, "deviceID", "I") : nullptr;
        env->DeleteLocalRef(deviceCls);
        if (deviceId == nullptr) {
            env->DeleteLocalRef(device);
            return false;
        }
        // The chunk's drive is named by channel and device on the logical drive's own controller.
        const jint channel = env->GetIntField(device, channelId);
        const jint target = env->GetIntField(device, deviceId);
        env->DeleteLocalRef(device);
        // Sector numbers go to the library whole: a region beyond the first 2^32 sectors must never be
        // taken for another one. A negative one names no region at all.
        if (start < 0 || num < 0) {
            if (!refusal) refusal = Ret(kBadParameter);
            continue;
        }
        spec.addChunk(static_cast<uint32_t>(channel), static_cast<uint32_t>(target), static_cast<uint64_t>(start),
                      static_cast<uint64_t>(num), static_cast<uint32_t>(group), static_cast<EnumChunkType>(type));
    }
    return true;
}

}  // namespace

#define MORDA_NATIVE(type, name) \
    JNIEXPORT type JNICALL Java_com_vek_sysmgt_tolvino_dataproc_MordaDataProc_##name

extern "C" {

MORDA_NATIVE(jobject, constructDLL)(JNIEnv* env, jobject) {
    storkyx::EntryGuard guard(storkyx::entryLock());
    // Output the process buffered before the library object writes its own traces comes out first.
    std::fflush(nullptr);
    return newMordaRet(env, Ret(storkyx::ensureLibrary() != nullptr ? 0 : kNoLibrary));
}

MORDA_NATIVE(jobject, destructDLL)(JNIEnv* env, jobject) {
    storkyx::EntryGuard guard(storkyx::entryLock());
    kyxFinish();
    return newMordaRet(env, Ret(0));
}

MORDA_NATIVE(jint, checkVersions)(JNIEnv*, jobject, jobject) { return kNoVersionCheck; }

MORDA_NATIVE(jobject, getDeviceDriverVersion)(JNIEnv* env, jobject, jobject) {
    return newMordaRet(env, Ret(kNotSupported));
}

MORDA_NATIVE(jobject, resetAdapterRaidConfig)(JNIEnv* env, jobject, jobject) {
    return newMordaRet(env, Ret(kNotSupported));
}

MORDA_NATIVE(jobject, setAttendanceMode)(JNIEnv* env, jobject, jobject taddr, jint) {
    return withAddress(env, taddr, [](KyxStorLibC&, const Addr&) { return Ret(kNotSupported); });
}

MORDA_NATIVE(jobject, getSystemConfig)(JNIEnv* env, jobject self) {
    return withLibrary(env, [&](KyxStorLibC& library) -> std::optional<Ret> {
        ApiXmlWriter& data = library.getDataWriter();
        const Ret r = library.getSystemConfig(data);
        if (!storeWriterText(env, self, "xmlConfigBuffer", data)) return std::nullopt;
        return r;
    });
}

MORDA_NATIVE(jobject, getEvents)(JNIEnv* env, jobject self, jobject taddr) {
    return withAddress(env, taddr, [&](KyxStorLibC& library, const Addr& a) -> std::optional<Ret> {
        ApiXmlWriter& data = library.getDataWriter();
        const Ret r = library.getEvents(a, 0, data);
        if (!storeWriterText(env, self, "eventsBuffer", data)) return std::nullopt;
        return r;
    });
}

MORDA_NATIVE(jobject, getControllerLog)(JNIEnv* env, jobject self, jobject taddr, jint logType) {
    return withAddress(env, taddr, [&](KyxStorLibC& library, const Addr& a) -> std::optional<Ret> {
        // Zero-filled: a log the operation leaves unterminated still ends inside the buffer.
        std::unique_ptr<char, decltype(&std::free)> buffer(static_cast<char*>(std::calloc(kControllerLogSize, 1)),
                                                           &std::free);
        if (buffer == nullptr) return Ret(kNoMemory);
        unsigned long length = kControllerLogSize;
        const Ret r = library.getControllerLog(a, static_cast<EnumLogTypeRequest>(logType), buffer.get(), length);
        // The text ends at its NUL, or sooner where the operation says it wrote less.
        size_t n = strnlen(buffer.get(), kControllerLogSize);
        if (length < n) n = length;
        if (!storeText(env, self, "xmlLogBuffer", buffer.get(), n)) return std::nullopt;
        return r;
    });
}

MORDA_NATIVE(jobject, clearControllerLog)(JNIEnv* env, jobject, jobject taddr, jint logType) {
    return withAddress(env, taddr, [&](KyxStorLibC& library, const Addr& a) {
        return library.clearControllerLog(a, static_cast<EnumLogTypeRequest>(logType));
    });
}

MORDA_NATIVE(jobject, getControllerCount)(JNIEnv* env, jobject, jobject holder) {
    return withLibrary(env, [&](KyxStorLibC& library) -> std::optional<Ret> {
        if (holder == nullptr) {
            throwNull(env, "count holder");
            return std::nullopt;
        }
        jclass cls = env->GetObjectClass(holder);
        jfieldID id = env->GetFieldID(cls, "value", "I");
        env->DeleteLocalRef(cls);
        if (id == nullptr) return std::nullopt;
        unsigned long count = 0;
        const Ret r = library.getControllerCount(count);
        env->SetIntField(holder, id, static_cast<jint>(count));
        return r;
    });
}

MORDA_NATIVE(jobject, getProgress)(JNIEnv* env, jobject, jobject taddr, jobject progress) {
    return withAddress(env, taddr, [&](KyxStorLibC& library, const Addr& a) -> std::optional<Ret> {
        if (progress == nullptr) {
            throwNull(env, "progress");
            return std::nullopt;
        }
        ProgressFields fields;
        if (!fields.find(env, progress)) return std::nullopt;
        TaskCollection tasks;
        const Ret r = library.getTasks(a, tasks);
        for (const Task& task : tasks) {
            if (task.getAddr().getLogicalDriveID() == a.getLogicalDriveID() &&
                task.getAddr().getAdapterID() == a.getAdapterID()) {
                fields.store(env, progress, task);
                break;
            }
        }
        return r;
    });
}

MORDA_NATIVE(jobject, abortTask)(JNIEnv* env, jobject, jobject taddr, jint taskID) {
    return withAddress(env, taddr, [&](KyxStorLibC& library, const Addr& a) {
        return library.abortTask(a, static_cast<uint32_t>(taskID));
    });
}

MORDA_NATIVE(jobject, setTaskPriority)(JNIEnv* env, jobject, jobject taddr, jint taskID, jint priority) {
    return withAddress(env, taddr, [&](KyxStorLibC& library, const Addr& a) {
        return library.setTaskPriority(a, static_cast<uint32_t>(taskID), static_cast<EnumPriorityLevel>(priority));
    });
}

MORDA_NATIVE(jobject, changeLogicalDriveName)(JNIEnv* env, jobject, jobject taddr, jstring name) {
    return withAddress(env, taddr, [&](KyxStorLibC& library, const Addr& a) {
        const FixedText<kNameSize> text(env, name);
        return library.setLogicalDriveName(a, text.text);
    });
}

MORDA_NATIVE(jobject, createAssignedHotSpare)(JNIEnv* env, jobject, jobject drive, jobject logicalDrive) {
    return withAddress(env, drive, [&](KyxStorLibC& library, const Addr& a) -> std::optional<Ret> {
        Addr ld;
        if (!toAddr(env, logicalDrive, ld)) return std::nullopt;
        AddrCollection logicalDrives;
        logicalDrives.addAddr(ld);
        return library.createDedicatedSpare(a, logicalDrives);
    });
}

MORDA_NATIVE(jobject, deleteSpare)(JNIEnv* env, jobject, jobject taddr) {
    return withAddress(env, taddr, [](KyxStorLibC& library, const Addr& a) { return library.deleteSpare(a); });
}

MORDA_NATIVE(jobject, setGlobalHotSpare)(JNIEnv* env, jobject, jobject taddr) {
    return withAddress(env, taddr, [](KyxStorLibC& library, const Addr& a) { return library.createGlobalSpare(a); });
}

MORDA_NATIVE(jobject, setStripeSize)(JNIEnv* env, jobject, jobject taddr, jint size) {
    return withAddress(env, taddr, [&](KyxStorLibC& library, const Addr& a) {
        return library.setStripeSize(a, static_cast<EnumStripeSize>(size));
    });
}

MORDA_NATIVE(jobject, createLogicalDrive)(JNIEnv* env, jobject, jobject taddr, jstring request) {
    return withAddress(env, taddr, [&](KyxStorLibC& library, const Addr& a) {
        // The request is taken whole: a request cut short would lose its last chunks without a word and
        // make a smaller logical drive than asked. No request is the library's missing-text case.
        std::string text;
        const bool present = storjni::copyWholeJavaText(env, request, text);
        return library.createLogicalDriveFromXml(a, present ? text.c_str() : nullptr);
    });
}

MORDA_NATIVE(jobject, modifyLogicalDrive)(JNIEnv* env, jobject, jobject taddr, jint raidLevel, jint stripeSize,
                                          jstring name, jobjectArray chunks, jint readCache, jint writeCache,
                                          jint initMethod, jint taskPriority) {
    return withAddress(env, taddr, [&](KyxStorLibC& library, const Addr& a) -> std::optional<Ret> {
        FixedText<kSpecNameSize> text(env, name);
        if (text.length < 0) std::strcpy(text.text, kDefaultSpecName);
        LogicalDriveSpec spec(static_cast<EnumRaidLevel>(raidLevel), static_cast<EnumStripeSize>(stripeSize),
                              text.text);
        spec.readCache = readCache;
        spec.writeCache = writeCache;
        spec.initMethod = initMethod;
        spec.taskPriority = taskPriority;
        std::optional<Ret> refusal;
        if (!addChunks(env, chunks, spec, refusal)) return std::nullopt;
        if (refusal) return refusal;
        return library.modifyLogicalDrive(a, spec);
    });
}

MORDA_NATIVE(jobject, deleteLogicalDrive)(JNIEnv* env, jobject, jobject taddr) {
    return withAddress(env, taddr, [](KyxStorLibC& library, const Addr& a) { return library.deleteLogicalDrive(a); });
}

MORDA_NATIVE(jobject, initializeHardDrive)(JNIEnv* env, jobject, jobject taddr) {
    return withAddress(env, taddr, [](KyxStorLibC& library, const Addr& a) { return library.initializeHardDrive(a); });
}

MORDA_NATIVE(jobject, initializeLogicalDrive)(JNIEnv* env, jobject, jobject taddr) {
    return withAddress(env, taddr,
                       [](KyxStorLibC& library, const Addr& a) { return library.initializeLogicalDrive(a, 0, 0, 0, 0, 0); });
}

MORDA_NATIVE(jobject, scanForDrives)(JNIEnv* env, jobject, jobject taddr, jboolean async) {
    return withAddress(env, taddr, [&](KyxStorLibC& library, const Addr& a) {
        return async != 0 ? library.asyncRescan(a) : library.syncRescan(a);
    });
}

MORDA_NATIVE(jobject, setDataScrubbing)(JNIEnv* env, jobject, jobject taddr, jboolean on) {
    return withAddress(env, taddr,
                       [&](KyxStorLibC& library, const Addr& a) { return library.setControllerDataScrubbing(a, on != 0); });
}

MORDA_NATIVE(jobject, setPhysicalDeviceState)(JNIEnv* env, jobject, jobject taddr, jint value) {
    return withAddress(env, taddr, [&](KyxStorLibC& library, const Addr& a) { return library.downHardDrive(a, value != 0); });
}

MORDA_NATIVE(jobject, setHardDriveWriteCacheEnable)(JNIEnv* env, jobject, jobject taddr, jboolean on) {
    // The read mode "no change" leaves the read cache as it is.
    return withAddress(env, taddr, [&](KyxStorLibC& library, const Addr& a) {
        return library.setLogicalDriveCache(a, LD_CACHE_NO_CHANGE, on != 0 ? LD_CACHE_WHEN_PROTECTED : LD_CACHE_OFF);
    });
}

MORDA_NATIVE(jobject, identifyPhysicalDrive)(JNIEnv* env, jobject, jobject taddr, jshort option) {
    return withAddress(env, taddr, [&](KyxStorLibC& library, const Addr& a) {
        return library.identifyDevice(a, static_cast<EnumIdentifyOption>(static_cast<int32_t>(option)));
    });
}

MORDA_NATIVE(jobject, recalibrateBattery)(JNIEnv* env, jobject, jobject taddr) {
    return withAddress(env, taddr,
                       [](KyxStorLibC& library, const Addr& a) { return library.startBatteryCalibration(a); });
}

MORDA_NATIVE(jobject, verify)(JNIEnv* env, jobject, jobject taddr, jint fix) {
    return withAddress(env, taddr,
                       [&](KyxStorLibC& library, const Addr& a) { return library.synchronizeLogicalDrive(a, fix != 0); });
}

MORDA_NATIVE(jobject, setAlarmState)(JNIEnv* env, jobject, jobject taddr, jint state) {
    return withAddress(env, taddr, [&](KyxStorLibC& library, const Addr& a) {
        return library.setAlarmState(a, static_cast<EnumAlarmState>(state));
    });
}

MORDA_NATIVE(jobject, setLogicalDriveCache)(JNIEnv* env, jobject, jobject taddr, jint readMode, jint writeMode) {
    return withAddress(env, taddr, [&](KyxStorLibC& library, const Addr& a) {
        return library.setLogicalDriveCache(a, static_cast<EnumLogicalDriveCacheMode>(readMode),
                                            static_cast<EnumLogicalDriveCacheMode>(writeMode));
    });
}

MORDA_NATIVE(jobject, setCopybackEnabled)(JNIEnv* env, jobject, jobject taddr, jboolean on) {
    return withAddress(env, taddr,
                       [&](KyxStorLibC& library, const Addr& a) { return library.setCopybackEnabled(a, on != 0); });
}

MORDA_NATIVE(jobject, startHardDriveTask)(JNIEnv* env, jobject, jobject taddr, jint task) {
    return withAddress(env, taddr, [&](KyxStorLibC& library, const Addr& a) {
        return library.startHardDriveTask(a, static_cast<EnumHardDriveTask>(task));
    });
}

MORDA_NATIVE(jobject, createDiskSet)(JNIEnv* env, jobject, jobject taddr, jobject list, jstring label) {
    return withAddressList(env, taddr, list, [&](KyxStorLibC& library, const Addr& a, const AddrCollection& drives) {
        const FixedText<kNameSize> text(env, label);
        return library.createDiskSet(a, drives, text.text);
    });
}

MORDA_NATIVE(jobject, deleteDiskSet)(JNIEnv* env, jobject, jobject taddr) {
    return withAddress(env, taddr, [](KyxStorLibC& library, const Addr& a) { return library.deleteDiskSet(a); });
}

MORDA_NATIVE(jobject, addDrivesToDiskSet)(JNIEnv* env, jobject, jobject taddr, jobject list) {
    return withAddressList(env, taddr, list, [](KyxStorLibC& library, const Addr& a, const AddrCollection& drives) {
        return library.addDrivesToDiskSet(a, drives);
    });
}

MORDA_NATIVE(jobject, removeDrivesFromDiskSet)(JNIEnv* env, jobject, jobject taddr, jobject list) {
    return withAddressList(env, taddr, list, [](KyxStorLibC& library, const Addr& a, const AddrCollection& drives) {
        return library.removeDrivesFromDiskSet(a, drives);
    });
}

MORDA_NATIVE(jobject, setDiskSetName)(JNIEnv* env, jobject, jobject taddr, jstring name) {
    return withAddress(env, taddr, [&](KyxStorLibC& library, const Addr& a) {
        const FixedText<kNameSize> text(env, name);
        return library.setDiskSetName(a, text.text);
    });
}

MORDA_NATIVE(jobject, setDiskSetSpareEnabled)(JNIEnv* env, jobject, jobject taddr, jboolean on) {
    return withAddress(env, taddr,
                       [&](KyxStorLibC& library, const Addr& a) { return library.setDiskSetSpareEnabled(a, on != 0); });
}

MORDA_NATIVE(jobject, setDiskSetOwnership)(JNIEnv* env, jobject, jobject taddr, jint state) {
    return withAddress(env, taddr, [&](KyxStorLibC& library, const Addr& a) {
        return library.setDiskSetOwnership(a, static_cast<EnumClusterState>(state));
    });
}

MORDA_NATIVE(jobject, flashImage)(JNIEnv* env, jobject, jobject taddr, jstring file) {
    return withAddress(env, taddr, [&](KyxStorLibC& library, const Addr& a) {
        const FixedText<kFileSize> path(env, file);
        // A shortened file name could name another file: a controller is never flashed from a file
        // nobody asked for.
        if (!path.fits()) return Ret(kBadParameter);
        return library.upgradeControllerFirmware(a, path.text, true);
    });
}

MORDA_NATIVE(jobject, setLogicalDriveState)(JNIEnv* env, jobject, jobject taddr, jint state) {
    return withAddress(env, taddr, [&](KyxStorLibC& library, const Addr& a) {
        return library.setLogicalDriveState(a, static_cast<EnumLogicalDeviceState>(state));
    });
}

MORDA_NATIVE(jobject, createSnapshot)(JNIEnv* env, jobject, jobject source, jobject target, jboolean flag) {
    return withAddress(env, source, [&](KyxStorLibC& library, const Addr& a) -> std::optional<Ret> {
        Addr second;
        if (!toAddr(env, target, second)) return std::nullopt;
        return library.createSnapshot(a, second, flag != 0);
    });
}

MORDA_NATIVE(jobject, removeSnapshot)(JNIEnv* env, jobject, jobject taddr) {
    return withAddress(env, taddr, [](KyxStorLibC& library, const Addr& a) { return library.removeSnapshot(a); });
}

MORDA_NATIVE(jobject, testAllSpares)(JNIEnv* env, jobject, jobject taddr) {
    return withAddress(env, taddr, [](KyxStorLibC& library, const Addr& a) { return library.testAllSpares(a); });
}

}  // extern "C"
