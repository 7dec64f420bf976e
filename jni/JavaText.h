// Text between the controller libraries and Java, for every JNI bridge of the suite.
#pragma once

#include <jni.h>

#include <cstddef>
#include <string>

namespace storjni {

// A Java String of a library text. Valid UTF-8 (and the modified UTF-8 Java itself writes) is decoded as
// such; any byte that does not start a valid sequence becomes U+FFFD, so text that came from a controller
// can never hand the JVM malformed input. Null with an exception pending when the JVM is out of memory.
jstring newJavaString(JNIEnv* env, const char* text);
// The same for the first length bytes of text (a NUL among them is a character like any other); a null
// text gives an empty String.
jstring newJavaString(JNIEnv* env, const char* text, size_t length);

// Copies the modified UTF-8 bytes of s, at most size - 1 of them, into buffer, which is zero-filled first.
// Answers the full length of the Java text in bytes, or -1 when s is null, size is 0 or its characters
// cannot be had (the buffer then stays empty and no exception is left pending).
long long copyJavaText(JNIEnv* env, jstring s, char* buffer, size_t size);

// The whole modified UTF-8 text of s, however long. False (out empty, no exception pending) when s is null
// or its characters cannot be had.
bool copyWholeJavaText(JNIEnv* env, jstring s, std::string& out);

}  // namespace storjni
