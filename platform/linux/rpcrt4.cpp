// rpcrt4: UUID text.
//
// Case: the reference pages of UuidToString do not state a case. StringFromGUID2 is documented with
// braces and upper-case digits; UuidToString writes the bare 36-character form in lower case, as the
// string UUIDs in the RPC documentation (interface definitions, uuid attributes) are written and as
// Windows answers in practice. Callers that compare the text should compare without regard to case.
#include <cstdio>
#include <cstdlib>

#include "platform/linux/internal.h"

namespace {

constexpr int kUuidLength = 36;

void format(const UUID& uuid, char (&text)[kUuidLength + 1]) {
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", uuid.Data1, uuid.Data2,
                  uuid.Data3, uuid.Data4[0], uuid.Data4[1], uuid.Data4[2], uuid.Data4[3], uuid.Data4[4],
                  uuid.Data4[5], uuid.Data4[6], uuid.Data4[7]);
}

const UUID kNil{};

}  // namespace

RPC_STATUS RPC_ENTRY UuidToStringA(const UUID* Uuid, RPC_CSTR* StringUuid) {
    if (!StringUuid) return RPC_S_INVALID_ARG;
    char text[kUuidLength + 1];
    format(Uuid ? *Uuid : kNil, text);  // a null UUID is the nil UUID
    auto* out = static_cast<unsigned char*>(std::malloc(sizeof text));
    if (!out) return RPC_S_OUT_OF_MEMORY;
    std::memcpy(out, text, sizeof text);
    *StringUuid = out;
    return RPC_S_OK;
}

RPC_STATUS RPC_ENTRY UuidToStringW(const UUID* Uuid, RPC_WSTR* StringUuid) {
    if (!StringUuid) return RPC_S_INVALID_ARG;
    char text[kUuidLength + 1];
    format(Uuid ? *Uuid : kNil, text);
    auto* out = static_cast<unsigned short*>(std::malloc(sizeof(unsigned short) * sizeof text));
    if (!out) return RPC_S_OUT_OF_MEMORY;
    for (size_t i = 0; i < sizeof text; ++i) out[i] = static_cast<unsigned char>(text[i]);
    *StringUuid = out;
    return RPC_S_OK;
}

RPC_STATUS RPC_ENTRY RpcStringFreeA(RPC_CSTR* String) {
    if (!String) return RPC_S_INVALID_ARG;
    std::free(*String);
    *String = nullptr;
    return RPC_S_OK;
}

RPC_STATUS RPC_ENTRY RpcStringFreeW(RPC_WSTR* String) {
    if (!String) return RPC_S_INVALID_ARG;
    std::free(*String);
    *String = nullptr;
    return RPC_S_OK;
}
