// The natives of the Java class com.vek.sysmgt.tolvino.dataproc.TarnDataProc: each converts its Java
// arguments into the library's value types, calls one operation of the process's controller library and
// answers a new TarnRet made from the operation's Ret. The bridge adds no controller logic of its own.
//
// The library object is one plain global without a lock: the Java side calls constructDLL and destructDLL
// only while no other native of the class runs; the library itself serialises controller work.
//
// A null Java object where the contract needs one (an address, the chunk array or one of its chunks, a
// chunk's DeviceID, the spare list or one of its addresses, the count holder) raises NullPointerException
// and no operation is called; a missing class, field or method of the contract leaves the JVM's own
// exception pending. In both cases the native answers null.
#include <jni.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "storlib/Addr.h"
#include "storlib/LogicalDriveSpec.h"
#include "storlib/Ret.h"
#include "storlib/StorLib.h"
#include "jni/JavaAddr.h"
#include "jni/JavaText.h"
#include "tarn-jni/LibraryObject.h"

namespace {

StorLib* library = nullptr;

constexpr const char* kRetClass = "com/vek/sysmgt/tolvino/dataproc/jni/TarnRet";
constexpr const char* kAddrSignature = "Lcom/vek/sysmgt/tolvino/dataproc/jni/TAddr;";
constexpr const char* kDeviceIdSignature = "()Lcom/vek/sysmgt/tolvino/dataproc/util/DeviceID;";
constexpr const char* kStringSignature = "Ljava/lang/String;";

// Names that stand in for a missing or unreadable name.
constexpr const char* kDefaultName = "Device";

using storjni::throwNull;

// A new TarnRet carrying ten of the Ret's words; the IOC status, IOC log info, SCSI state and SCSI status
// have no place in it.
jobject newTarnRet(JNIEnv* env, const Ret& r) {
    jclass cls = env->FindClass(kRetClass);
    if (cls == nullptr) return nullptr;
    jobject result = nullptr;
    jmethodID ctor = env->GetMethodID(cls, "<init>", "()V");
    if (ctor != nullptr) result = env->NewObject(cls, ctor);
    if (result != nullptr) {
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
            {"iSenseDataErrorCode", static_cast<jint>(r.getSenseDataError())},
            {"iSenseKey", static_cast<jint>(r.getSenseKey())},
            {"iSenseCode", static_cast<jint>(r.getSenseCode())},
            {"iSenseCodeQualifier", static_cast<jint>(r.getSenseCodeQualifier())},
        };
        for (const auto& f : fields) {
            jfieldID id = env->GetFieldID(cls, f.name, "I");
            if (id == nullptr) {
                env->DeleteLocalRef(result);
                result = nullptr;
                break;
            }
            env->SetIntField(result, id, f.value);
        }
    }
    env->DeleteLocalRef(cls);
    return result;
}

jobject noLibrary(JNIEnv* env) { return newTarnRet(env, Ret(Ret::kNoLibrary)); }

// The ids of a TAddr, each as it stands.
bool toAddr(JNIEnv* env, jobject taddr, Addr& out) {
    return storjni::toAddr(env, taddr, out, storjni::AddrIds::AsIs);
}

// An empty heap text of the library's allocator, for the library to replace with its XML.
char* newEmptyText() { return static_cast<char*>(std::calloc(1, 1)); }

// Stores the text as a Java String in the named String field of self and frees the text (whatever
// happens). False with an exception pending when the field is missing or memory ran out.
bool storeText(JNIEnv* env, jobject self, const char* field, char* text) {
    bool ok = false;
    jclass cls = env->GetObjectClass(self);
    jfieldID id = env->GetFieldID(cls, field, kStringSignature);
    if (id != nullptr) {
        jstring value = storjni::newJavaString(env, text);
        if (value != nullptr) {
            env->SetObjectField(self, id, value);
            env->DeleteLocalRef(value);
            ok = true;
        }
    }
    env->DeleteLocalRef(cls);
    if (text != nullptr) library->freeBuffer(text);
    return ok;
}

// The common shape of the natives that take an address and nothing the library must not see twice.
template <typename Call>
jobject withAddress(JNIEnv* env, jobject taddr, Call call) {
    if (library == nullptr) return noLibrary(env);
    Addr a;
    if (!toAddr(env, taddr, a)) return nullptr;
    return newTarnRet(env, call(a));
}

// A Java long that must be a 32-bit unsigned sector number: false when it is negative or does not fit,
// so that a region beyond the first 2^32 sectors is never silently taken for another one.
bool fitsSector(jlong v) { return v >= 0 && v <= static_cast<jlong>(UINT32_MAX); }

}  // namespace

#define TARN_NATIVE(name) JNIEXPORT jobject JNICALL Java_com_vek_sysmgt_tolvino_dataproc_TarnDataProc_##name

extern "C" {

TARN_NATIVE(constructDLL)(JNIEnv* env, jobject) {
    StorLib* created = createLibraryObject();
    if (created == nullptr) return newTarnRet(env, Ret(Ret::kNoLibrary));
    // A second constructDLL replaces the object; the one it replaces is deleted, not leaked with its tree
    // and its mutex handle.
    delete library;
    library = created;
    return newTarnRet(env, Ret(0));
}

TARN_NATIVE(destructDLL)(JNIEnv* env, jobject) {
    delete library;
    library = nullptr;
    return newTarnRet(env, Ret(0));
}

TARN_NATIVE(getSystemConfig)(JNIEnv* env, jobject self) {
    if (library == nullptr) return noLibrary(env);
    char* text = newEmptyText();
    const Ret r = library->getSystemConfig(&text);
    if (!storeText(env, self, "xmlConfigBuffer", text)) return nullptr;
    return newTarnRet(env, r);
}

TARN_NATIVE(getControllerCount)(JNIEnv* env, jobject, jobject holder) {
    if (library == nullptr) return noLibrary(env);
    if (holder == nullptr) {
        throwNull(env, "count holder");
        return nullptr;
    }
    uint32_t count = 0;
    const Ret r = library->getControllerCount(count);
    jclass cls = env->GetObjectClass(holder);
    jfieldID id = env->GetFieldID(cls, "value", "J");
    env->DeleteLocalRef(cls);
    if (id == nullptr) return nullptr;
    env->SetLongField(holder, id, static_cast<jlong>(count));
    return newTarnRet(env, r);
}

TARN_NATIVE(getTasks)(JNIEnv* env, jobject self, jobject taddr) {
    if (library == nullptr) return noLibrary(env);
    Addr a;
    if (!toAddr(env, taddr, a)) return nullptr;
    char* text = newEmptyText();
    const Ret r = library->getTasks(a, &text);
    if (!storeText(env, self, "xmlTasksBuffer", text)) return nullptr;
    return newTarnRet(env, r);
}

TARN_NATIVE(getEvents)(JNIEnv* env, jobject self, jobject taddr, jlong from) {
    if (library == nullptr) return noLibrary(env);
    Addr a;
    if (!toAddr(env, taddr, a)) return nullptr;
    char* text = newEmptyText();
    const Ret r = library->getEvents(a, static_cast<uint32_t>(from), &text);
    if (!storeText(env, self, "eventsBuffer", text)) return nullptr;
    return newTarnRet(env, r);
}

TARN_NATIVE(abortTask)(JNIEnv* env, jobject, jobject taddr, jlong taskID) {
    return withAddress(env, taddr,
                       [&](const Addr& a) { return library->abortTask(a, static_cast<uint32_t>(taskID)); });
}

TARN_NATIVE(changeLogicalDriveName)(JNIEnv* env, jobject, jobject taddr, jstring name) {
    if (library == nullptr) return noLibrary(env);
    char text[48];
    if (storjni::copyJavaText(env, name, text, sizeof text) < 0) std::strcpy(text, kDefaultName);
    Addr a;
    if (!toAddr(env, taddr, a)) return nullptr;
    return newTarnRet(env, library->setLogicalDriveName(a, text));
}

TARN_NATIVE(createLogicalDrive)(JNIEnv* env, jobject, jobject taddr, jint raidLevel, jint stripeSize, jstring name,
                                jobjectArray chunks, jint readCache, jint writeCache, jint initMethod,
                                jint taskPriority) {
    if (library == nullptr) return noLibrary(env);
    char text[128];
    if (storjni::copyJavaText(env, name, text, sizeof text) < 0) std::strcpy(text, kDefaultName);
    LogicalDriveSpec spec(static_cast<EnumRaidLevel>(raidLevel), static_cast<EnumStripeSize>(stripeSize), text);
    spec.readCache = readCache;
    spec.writeCache = writeCache;
    spec.initMethod = initMethod;
    spec.taskPriority = taskPriority;
    Addr a;
    if (!toAddr(env, taddr, a)) return nullptr;
    if (chunks == nullptr) {
        throwNull(env, "chunks");
        return nullptr;
    }
    const jsize count = env->GetArrayLength(chunks);
    for (jsize i = 0; i < count; ++i) {
        jobject chunk = env->GetObjectArrayElement(chunks, i);
        if (chunk == nullptr) {
            if (!env->ExceptionCheck()) throwNull(env, "chunk");
            return nullptr;
        }
        jclass cls = env->GetObjectClass(chunk);
        jfieldID startId = env->GetFieldID(cls, "startSector", "J");
        jfieldID numId = startId ? env->GetFieldID(cls, "numSector", "J") : nullptr;
        jfieldID typeId = numId ? env->GetFieldID(cls, "type", "I") : nullptr;
        jfieldID groupId = typeId ? env->GetFieldID(cls, "group", "I") : nullptr;
        jmethodID deviceMethod = groupId ? env->GetMethodID(cls, "getDeviceID", kDeviceIdSignature) : nullptr;
        env->DeleteLocalRef(cls);
        if (deviceMethod == nullptr) return nullptr;
        const jlong start = env->GetLongField(chunk, startId);
        const jlong num = env->GetLongField(chunk, numId);
        const jint type = env->GetIntField(chunk, typeId);
        const jint group = env->GetIntField(chunk, groupId);
        jobject device = env->CallObjectMethod(chunk, deviceMethod);
        env->DeleteLocalRef(chunk);
        if (env->ExceptionCheck()) return nullptr;
        if (device == nullptr) {
            throwNull(env, "chunk device");
            return nullptr;
        }
        jclass deviceCls = env->GetObjectClass(device);
        jfieldID channelId = env->GetFieldID(deviceCls, "channelID", "I");
        jfieldID deviceId = channelId ? env->GetFieldID(deviceCls, "deviceID", "I") : nullptr;
        env->DeleteLocalRef(deviceCls);
        if (deviceId == nullptr) {
            env->DeleteLocalRef(device);
            return nullptr;
        }
        const jint channel = env->GetIntField(device, channelId);
        const jint target = env->GetIntField(device, deviceId);
        env->DeleteLocalRef(device);
        // Tarn member extents are 32-bit sector numbers: a chunk beyond them is refused rather than cut to
        // a region the caller did not name.
        if (!fitsSector(start) || !fitsSector(num)) return newTarnRet(env, Ret(Ret::kNoSuchObject));
        spec.addChunk(static_cast<uint32_t>(channel), static_cast<uint32_t>(target), static_cast<uint32_t>(start),
                      static_cast<uint32_t>(num), static_cast<uint32_t>(group), static_cast<EnumChunkType>(type));
    }
    return newTarnRet(env, library->createLogicalDrive(a, spec));
}

TARN_NATIVE(createDedicatedSpare)(JNIEnv* env, jobject, jobject taddr, jobject spares) {
    if (library == nullptr) return noLibrary(env);
    Addr drive;
    if (!toAddr(env, taddr, drive)) return nullptr;
    if (spares == nullptr) {
        throwNull(env, "spare list");
        return nullptr;
    }
    jclass cls = env->GetObjectClass(spares);
    jmethodID countMethod = env->GetMethodID(cls, "getAddrCount", "()J");
    jmethodID addrMethod = countMethod ? env->GetMethodID(cls, "getAddr", (std::string("(I)") + kAddrSignature).c_str())
                                       : nullptr;
    env->DeleteLocalRef(cls);
    if (addrMethod == nullptr) return nullptr;
    const jlong count = env->CallLongMethod(spares, countMethod);
    if (env->ExceptionCheck()) return nullptr;
    AddrCollection logicalDrives;
    // getAddr takes an int index, so no list can name more than 2^31 addresses.
    for (jlong i = 0; i < count && i <= INT32_MAX; ++i) {
        jobject item = env->CallObjectMethod(spares, addrMethod, static_cast<jint>(i));
        if (env->ExceptionCheck()) return nullptr;
        Addr a;
        const bool ok = toAddr(env, item, a);
        if (item != nullptr) env->DeleteLocalRef(item);
        if (!ok) return nullptr;
        logicalDrives.addAddr(a);
    }
    return newTarnRet(env, library->createDedicatedSpare(drive, logicalDrives));
}

TARN_NATIVE(deleteLogicalDrive)(JNIEnv* env, jobject, jobject taddr) {
    return withAddress(env, taddr, [&](const Addr& a) { return library->deleteLogicalDrive(a); });
}

TARN_NATIVE(flashImage)(JNIEnv* env, jobject, jobject taddr, jstring file) {
    if (library == nullptr) return noLibrary(env);
    char path[1024];
    const long long length = storjni::copyJavaText(env, file, path, sizeof path);
    // No file, or a name too long for the buffer: a shortened name could name another file, and a
    // controller is never flashed from a file nobody asked for.
    if (length < 0 || length >= static_cast<long long>(sizeof path)) return newTarnRet(env, Ret(Ret::kNoLibrary));
    Addr a;
    if (!toAddr(env, taddr, a)) return nullptr;
    return newTarnRet(env, library->upgradeControllerFirmware(a, path, false));
}

TARN_NATIVE(initializeLogicalDrive)(JNIEnv* env, jobject, jobject taddr, jshort method, jshort priority) {
    return withAddress(env, taddr, [&](const Addr& a) {
        return library->initializeLogicalDrive(a, static_cast<EnumInitMethod>(method),
                                               static_cast<EnumPriorityLevel>(priority));
    });
}

TARN_NATIVE(setDeviceState)(JNIEnv* env, jobject, jobject taddr, jint state) {
    return withAddress(env, taddr, [&](const Addr& a) {
        return library->setDeviceState(a, static_cast<EnumPhysicalDeviceState>(state));
    });
}

TARN_NATIVE(setITNexusLossTime)(JNIEnv* env, jobject, jobject taddr, jint time) {
    return withAddress(env, taddr,
                       [&](const Addr& a) { return library->setITNexusLossTime(a, static_cast<uint16_t>(time)); });
}

TARN_NATIVE(setPhysicalDriveCache)(JNIEnv* env, jobject, jobject taddr, jint mode) {
    return withAddress(env, taddr, [&](const Addr& a) {
        return library->setPhysicalDriveCache(a, static_cast<EnumHardDriveCacheMode>(mode));
    });
}

TARN_NATIVE(setTaskPriority)(JNIEnv* env, jobject, jobject taddr, jint taskID, jint priority) {
    return withAddress(env, taddr, [&](const Addr& a) {
        return library->setTaskPriority(a, static_cast<uint32_t>(taskID), static_cast<EnumPriorityLevel>(priority));
    });
}

TARN_NATIVE(synchronizeLogicalDrive)(JNIEnv* env, jobject, jobject taddr, jboolean verify) {
    return withAddress(env, taddr, [&](const Addr& a) { return library->synchronizeLogicalDrive(a, verify != 0); });
}

TARN_NATIVE(setLogicalDriveState)(JNIEnv* env, jobject, jobject taddr, jint state) {
    return withAddress(env, taddr, [&](const Addr& a) {
        return library->setLogicalDriveState(a, static_cast<EnumLogicalDeviceState>(state));
    });
}

TARN_NATIVE(setLogicalDriveCache)(JNIEnv* env, jobject, jobject taddr, jint readMode, jint writeMode) {
    return withAddress(env, taddr, [&](const Addr& a) {
        return library->setLogicalDriveCache(a, static_cast<EnumLogicalDriveCacheMode>(readMode),
                                             static_cast<EnumLogicalDriveCacheMode>(writeMode));
    });
}

TARN_NATIVE(identifyDevice)(JNIEnv* env, jobject, jobject taddr, jshort option) {
    return withAddress(env, taddr,
                       [&](const Addr& a) { return library->identifyDevice(a, static_cast<EnumIdentifyOption>(option)); });
}

TARN_NATIVE(scanForDrives)(JNIEnv* env, jobject, jobject taddr, jboolean async) {
    return withAddress(env, taddr,
                       [&](const Addr& a) { return async != 0 ? library->asyncRescan(a) : library->syncRescan(a); });
}

TARN_NATIVE(testAllSpares)(JNIEnv* env, jobject, jobject taddr) {
    return withAddress(env, taddr, [&](const Addr& a) { return library->testAllSpares(a); });
}

TARN_NATIVE(setAlarmState)(JNIEnv* env, jobject, jobject taddr, jint state) {
    return withAddress(env, taddr,
                       [&](const Addr& a) { return library->setAlarmState(a, static_cast<EnumAlarmState>(state)); });
}

}  // extern "C"
