// The text conversions between the controller library and Java: a library text (controller bytes) made a
// Java String, and a Java String's modified UTF-8 copied into a fixed buffer. The JVM is played by a
// function table holding only the calls the conversions make.
#include <jni.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "jni/JavaText.h"

namespace {

const uint8_t* inputText = nullptr;
std::vector<jchar> made;
_jobject javaString;

jstring JNICALL newString(JNIEnv*, const jchar* units, jsize length) {
    made.assign(units, units + length);
    return reinterpret_cast<jstring>(&javaString);
}
const char* JNICALL getStringUTFChars(JNIEnv*, jstring, jboolean* isCopy) {
    if (isCopy != nullptr) *isCopy = JNI_FALSE;
    return reinterpret_cast<const char*>(inputText);
}
void JNICALL releaseStringUTFChars(JNIEnv*, jstring, const char*) {}
void JNICALL exceptionClear(JNIEnv*) {}

JNIEnv* fakeEnv() {
    static JNINativeInterface_ functions = [] {
        JNINativeInterface_ f;
        std::memset(&f, 0, sizeof f);
        f.NewString = newString;
        f.GetStringUTFChars = getStringUTFChars;
        f.ReleaseStringUTFChars = releaseStringUTFChars;
        f.ExceptionClear = exceptionClear;
        return f;
    }();
    static JNIEnv env{&functions};
    return &env;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
    inputText = reinterpret_cast<const uint8_t*>(text.c_str());
    storjni::newJavaString(fakeEnv(), text.c_str());
    // The counted form: every byte, NULs included, and nothing after them.
    storjni::newJavaString(fakeEnv(), reinterpret_cast<const char*>(data), size);
    char buffer[64];
    storjni::copyJavaText(fakeEnv(), reinterpret_cast<jstring>(&javaString), buffer, sizeof buffer);
    storjni::copyJavaText(fakeEnv(), reinterpret_cast<jstring>(&javaString), buffer, 1);
    storjni::copyJavaText(fakeEnv(), reinterpret_cast<jstring>(&javaString), buffer, 0);
    return 0;
}
