// The rpcrt4 subset: UUID text. Linux only; included through platform/win32.h. Implemented in
// platform/linux/rpcrt4.cpp.
#pragma once

#include "platform/linux/ole32.h"

#define RPC_ENTRY
using RPC_STATUS = LONG;
// The RPC string types are unsigned-character pointers, as on Windows; RPC_WSTR holds UTF-16 text.
using RPC_CSTR = unsigned char*;
using RPC_WSTR = unsigned short*;

#define RPC_S_OK 0
#define RPC_S_OUT_OF_MEMORY 14
#define RPC_S_INVALID_ARG 87
#define RPC_S_INVALID_STRING_UUID 1705

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx": 36 characters, no braces, lower case, in a string that
// RpcStringFree releases.
RPC_STATUS RPC_ENTRY UuidToStringA(const UUID* Uuid, RPC_CSTR* StringUuid);
RPC_STATUS RPC_ENTRY UuidToStringW(const UUID* Uuid, RPC_WSTR* StringUuid);
RPC_STATUS RPC_ENTRY RpcStringFreeA(RPC_CSTR* String);
RPC_STATUS RPC_ENTRY RpcStringFreeW(RPC_WSTR* String);
