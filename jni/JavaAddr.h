// Java objects every JNI bridge of the suite reads the same way: the NullPointerException raised for a
// missing argument, and the five ids of a TAddr.
#pragma once

#include <jni.h>

#include <cstdint>

#include "storlib/Addr.h"

namespace storjni {

// Raises NullPointerException with the given message (nothing more when the class cannot be had: the
// JVM's own exception is then pending).
inline void throwNull(JNIEnv* env, const char* what) {
    jclass npe = env->FindClass("java/lang/NullPointerException");
    if (npe != nullptr) {
        env->ThrowNew(npe, what);
        env->DeleteLocalRef(npe);
    }
}

// How a TAddr field is read: as it stands, or with 255 standing for the id -1 (the Kyx bridge's Java side
// writes the id -1 that way).
enum class AddrIds { AsIs, ByteAllOnes };

// Reads the five int ids of a TAddr into a fresh Addr (every id unset first, the chunk id stays so). False
// with an exception pending when the object is null or lacks a field.
inline bool toAddr(JNIEnv* env, jobject taddr, Addr& out, AddrIds rule) {
    constexpr jint kByteAllOnes = 255;
    out = Addr();
    if (taddr == nullptr) {
        throwNull(env, "address");
        return false;
    }
    static constexpr const char* kNames[5] = {"adapter", "array", "logicalDrive", "channel", "device"};
    uint32_t ids[5] = {};
    jclass cls = env->GetObjectClass(taddr);
    for (int i = 0; i < 5; ++i) {
        jfieldID id = env->GetFieldID(cls, kNames[i], "I");
        if (id == nullptr) {
            env->DeleteLocalRef(cls);
            return false;
        }
        const jint value = env->GetIntField(taddr, id);
        ids[i] = rule == AddrIds::ByteAllOnes && value == kByteAllOnes ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
    }
    env->DeleteLocalRef(cls);
    out.setAdapterID(ids[0]);
    out.setArrayID(ids[1]);
    out.setLogicalDriveID(ids[2]);
    out.setChannelID(ids[3]);
    out.setDeviceID(ids[4]);
    return true;
}

}  // namespace storjni
