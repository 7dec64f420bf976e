#include "jni/JavaText.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace storjni {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes one sequence at text[i] (n bytes left); answers the code point and its length, or length 0.
uint32_t decodeOne(const unsigned char* p, size_t n, size_t& length) {
    length = 0;
    const unsigned char b = p[0];
    if (b < 0x80) {
        length = 1;
        return b;
    }
    if (b >= 0xC0 && b <= 0xDF && n >= 2 && isContinuation(p[1])) {
        const uint32_t cp = ((b & 0x1Fu) << 6) | (p[1] & 0x3Fu);
        // Overlong forms are refused, except the two-byte zero that modified UTF-8 uses.
        if (cp >= 0x80 || (b == 0xC0 && p[1] == 0x80)) length = 2;
        return cp;
    }
    if (b >= 0xE0 && b <= 0xEF && n >= 3 && isContinuation(p[1]) && isContinuation(p[2])) {
        // Surrogates are taken as they come: modified UTF-8 writes each half of a pair on its own.
        const uint32_t cp = ((b & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
        if (cp >= 0x800) length = 3;
        return cp;
    }
    if (b >= 0xF0 && b <= 0xF4 && n >= 4 && isContinuation(p[1]) && isContinuation(p[2]) &&
        isContinuation(p[3])) {
        const uint32_t cp =
            ((b & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
        if (cp >= 0x10000 && cp <= 0x10FFFF) length = 4;
        return cp;
    }
    return 0;
}

}  // namespace

jstring newJavaString(JNIEnv* env, const char* text) {
    return newJavaString(env, text, text == nullptr ? 0 : std::strlen(text));
}

jstring newJavaString(JNIEnv* env, const char* text, size_t n) {
    if (text == nullptr) n = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    std::vector<jchar> units;
    units.reserve(n);
    for (size_t i = 0; i < n;) {
        size_t length = 0;
        const uint32_t cp = decodeOne(p + i, n - i, length);
        if (length == 0) {
            units.push_back(kReplacement);
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            const uint32_t v = cp - 0x10000;
            units.push_back(static_cast<jchar>(0xD800 + (v >> 10)));
            units.push_back(static_cast<jchar>(0xDC00 + (v & 0x3FF)));
        } else {
            units.push_back(static_cast<jchar>(cp));
        }
        i += length;
    }
    return env->NewString(units.data(), static_cast<jsize>(units.size()));
}

long long copyJavaText(JNIEnv* env, jstring s, char* buffer, size_t size) {
    std::memset(buffer, 0, size);
    // No room even for the terminating NUL: nothing can be copied.
    if (s == nullptr || size == 0) return -1;
    const char* chars = env->GetStringUTFChars(s, nullptr);
    if (chars == nullptr) {
        // Out of memory: the caller falls back to its default, so the error is not left pending.
        env->ExceptionClear();
        return -1;
    }
    const size_t length = std::strlen(chars);
    std::memcpy(buffer, chars, length < size - 1 ? length : size - 1);
    env->ReleaseStringUTFChars(s, chars);
    return static_cast<long long>(length);
}

bool copyWholeJavaText(JNIEnv* env, jstring s, std::string& out) {
    out.clear();
    if (s == nullptr) return false;
    const jsize length = env->GetStringUTFLength(s);
    const char* chars = env->GetStringUTFChars(s, nullptr);
    if (chars == nullptr) {
        env->ExceptionClear();
        return false;
    }
    bool copied = true;
    try {
        // Modified UTF-8 holds no NUL byte, so the text is the whole of what the JVM measured.
        out.assign(chars, static_cast<size_t>(length));
    } catch (...) {
        out.clear();
        copied = false;
    }
    env->ReleaseStringUTFChars(s, chars);
    return copied;
}

}  // namespace storjni
