// Text between the controller library and Java.
#pragma once

#include <jni.h>

#include <cstddef>

namespace tarnjni {

// A Java String of a library text. Valid UTF-8 (and the modified UTF-8 Java itself writes) is decoded as
// such; any byte that does not start a valid sequence becomes U+FFFD, so text that came from a controller
// can never hand the JVM malformed input. Null with an exception pending when the JVM is out of memory.
jstring newJavaString(JNIEnv* env, const char* text);

// Copies the modified UTF-8 bytes of s, at most size - 1 of them, into buffer, which is zero-filled first.
// Answers the full length of the Java text in bytes, or -1 when s is null, size is 0 or its characters
// cannot be had (the buffer then stays empty and no exception is left pending).
long long copyJavaText(JNIEnv* env, jstring s, char* buffer, size_t size);

}  // namespace tarnjni
