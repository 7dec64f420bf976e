// The ole32 subset: the COM base interfaces, result codes, apartments, the task allocator, GUID text,
// process security, class objects and local-server activation. Linux only; included through
// platform/win32.h. Implemented in platform/linux/ole32.cpp.
//
// There is no cross-process COM here (no proxies, no marshalling): a local server runs as a hosted program
// in the client's process (platform/hosted.h), and its interface pointers are handed to the client as they
// are. What Windows keeps per process (the multithreaded apartment, CoInitializeSecurity, the class objects
// registered, the server lock count) is kept per hosted program; the host is a process of its own.
// CoInitializeSecurity checks and records its arguments under the machine root (platform/sim_com.h reads
// them back); it checks no access, since the simulated machine has one user.
#pragma once

#include "platform/linux/advapi32.h"
#include "platform/linux/wintypes.h"

#define STDMETHODCALLTYPE
#define STDMETHODVCALLTYPE
#define STDAPICALLTYPE
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define STDAPI extern "C" HRESULT STDAPICALLTYPE

using OLECHAR = WCHAR;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using LPCLSID = CLSID*;
using UUID = GUID;

// ---- Result codes ----

#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
#define HRESULT_CODE(hr) ((hr) & 0xFFFF)
#define HRESULT_FACILITY(hr) (((hr) >> 16) & 0x1FFF)
#define FACILITY_WIN32 7
// A Win32 error number as an HRESULT (0 stays S_OK).
constexpr HRESULT HRESULT_FROM_WIN32(unsigned long x) {
    return static_cast<HRESULT>(x) <= 0 ? static_cast<HRESULT>(x)
                                        : static_cast<HRESULT>((x & 0x0000FFFFu) | (FACILITY_WIN32 << 16) |
                                                               0x80000000u);
}

#define S_OK (static_cast<HRESULT>(0x00000000))
#define S_FALSE (static_cast<HRESULT>(0x00000001))
#ifndef NOERROR  // the resolver headers have one of their own, also 0
#define NOERROR 0
#endif
#define E_NOTIMPL (static_cast<HRESULT>(0x80004001))
#define E_NOINTERFACE (static_cast<HRESULT>(0x80004002))
#define E_POINTER (static_cast<HRESULT>(0x80004003))
#define E_ABORT (static_cast<HRESULT>(0x80004004))
#define E_FAIL (static_cast<HRESULT>(0x80004005))
#define E_UNEXPECTED (static_cast<HRESULT>(0x8000FFFF))
#define E_ACCESSDENIED (static_cast<HRESULT>(0x80070005))
#define E_HANDLE (static_cast<HRESULT>(0x80070006))
#define E_OUTOFMEMORY (static_cast<HRESULT>(0x8007000E))
#define E_INVALIDARG (static_cast<HRESULT>(0x80070057))
#define CLASS_E_NOAGGREGATION (static_cast<HRESULT>(0x80040110))
#define CLASS_E_CLASSNOTAVAILABLE (static_cast<HRESULT>(0x80040111))
#define REGDB_E_CLASSNOTREG (static_cast<HRESULT>(0x80040154))
#define CO_E_NOTINITIALIZED (static_cast<HRESULT>(0x800401F0))
#define CO_E_CLASSSTRING (static_cast<HRESULT>(0x800401F3))
#define CO_E_OBJNOTREG (static_cast<HRESULT>(0x800401FB))
#define RPC_E_CHANGED_MODE (static_cast<HRESULT>(0x80010106))
#define RPC_E_TOO_LATE (static_cast<HRESULT>(0x80010119))
#define CO_E_SERVER_EXEC_FAILURE (static_cast<HRESULT>(0x80080005))
#define CO_E_SERVER_STOPPING (static_cast<HRESULT>(0x80080008))
// The access right of a COM security descriptor's ACEs that lets a caller run the server's objects.
#define COM_RIGHTS_EXECUTE 1

// ---- The base interfaces ----

extern "C" const IID IID_IUnknown;
extern "C" const IID IID_IClassFactory;

struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
};
using LPUNKNOWN = IUnknown*;

struct IClassFactory : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;
};
using LPCLASSFACTORY = IClassFactory*;

// ---- Apartments ----

enum COINIT {
    COINIT_MULTITHREADED = 0x0,
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8,
};

// The first call on a thread answers S_OK, every further one S_FALSE (each is matched by a
// CoUninitialize); asking for the other apartment kind than the thread has answers RPC_E_CHANGED_MODE.
HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
void WINAPI CoUninitialize();

// ---- Memory and identifiers ----

// One allocator for the whole process (the platform library is shared), so a block allocated by one
// library may be freed by another. platform/sim_com.h can make allocations fail.
LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb);
LPVOID WINAPI CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
void WINAPI CoTaskMemFree(LPVOID pv);

// A new random (version 4) GUID; platform/sim_com.h can make it fail.
HRESULT WINAPI CoCreateGuid(GUID* pguid);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case: answers 39 (the characters written with the
// terminator), or 0 when cchMax is smaller than that.
int WINAPI StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// The braced form, either case; anything else answers CO_E_CLASSSTRING.
HRESULT WINAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);

// ---- Process security ----

#define RPC_C_AUTHN_LEVEL_DEFAULT 0
#define RPC_C_AUTHN_LEVEL_NONE 1
#define RPC_C_AUTHN_LEVEL_CONNECT 2
#define RPC_C_AUTHN_LEVEL_CALL 3
#define RPC_C_AUTHN_LEVEL_PKT 4
#define RPC_C_AUTHN_LEVEL_PKT_INTEGRITY 5
#define RPC_C_AUTHN_LEVEL_PKT_PRIVACY 6

#define RPC_C_IMP_LEVEL_DEFAULT 0
#define RPC_C_IMP_LEVEL_ANONYMOUS 1
#define RPC_C_IMP_LEVEL_IDENTIFY 2
#define RPC_C_IMP_LEVEL_IMPERSONATE 3
#define RPC_C_IMP_LEVEL_DELEGATE 4

enum EOLE_AUTHENTICATION_CAPABILITIES {
    EOAC_NONE = 0x0,
    EOAC_MUTUAL_AUTH = 0x1,
    EOAC_SECURE_REFS = 0x2,
    EOAC_ACCESS_CONTROL = 0x4,
    EOAC_APPID = 0x8,
    EOAC_DYNAMIC = 0x10,
    EOAC_STATIC_CLOAKING = 0x20,
    EOAC_DYNAMIC_CLOAKING = 0x40,
    EOAC_ANY_AUTHORITY = 0x80,
    EOAC_MAKE_FULLSIC = 0x100,
    EOAC_DEFAULT = 0x800,
    EOAC_DISABLE_AAA = 0x1000,
    EOAC_NO_CUSTOM_MARSHAL = 0x2000,
};

struct SOLE_AUTHENTICATION_SERVICE {
    DWORD dwAuthnSvc;
    DWORD dwAuthzSvc;
    OLECHAR* pPrincipalName;
    HRESULT hr;
};

// Once per process, on a thread that called CoInitializeEx: a descriptor given without EOAC_APPID or
// EOAC_ACCESS_CONTROL must pass IsValidSecurityDescriptor (else E_INVALIDARG); a second call answers
// RPC_E_TOO_LATE.
HRESULT WINAPI CoInitializeSecurity(PSECURITY_DESCRIPTOR pSecDesc, LONG cAuthSvc,
                                    SOLE_AUTHENTICATION_SERVICE* asAuthSvc, void* pReserved1,
                                    DWORD dwAuthnLevel, DWORD dwImpLevel, void* pAuthList,
                                    DWORD dwCapabilities, void* pReserved3);

// ---- Class objects ----

enum CLSCTX {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10,
};
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

enum REGCLS {
    REGCLS_SINGLEUSE = 0,
    REGCLS_MULTIPLEUSE = 1,
    REGCLS_MULTI_SEPARATE = 2,
    REGCLS_SUSPENDED = 4,
    REGCLS_SURROGATE = 8,
};

// A per-process table: the object gets one reference until it is revoked (or its hosted process ends);
// the same class may be registered more than once (the first usable registration is found). Revoking an
// unknown cookie answers E_INVALIDARG. REGCLS_SUSPENDED registers the object out of reach until
// CoResumeClassObjects. A registration for CLSCTX_LOCAL_SERVER is found by every process's local-server
// activation at once, and none finds it once CoRevokeClassObject returned.
HRESULT WINAPI CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags,
                                     LPDWORD lpdwRegister);
HRESULT WINAPI CoRevokeClassObject(DWORD dwRegister);
// Puts every class object of the calling (hosted) process out of reach, or back in reach.
HRESULT WINAPI CoSuspendClassObjects();
HRESULT WINAPI CoResumeClassObjects();
// The local server's lock count: answers the new count. When CoReleaseServerProcess brings it to zero the
// server's class objects are suspended at once, so no activation reaches a server that is about to end;
// a later activation waits for that server to end and starts a new one. The count is the hosted program's
// whose thread calls; on a thread of the host (a client's thread running a hosted server's object), that of
// the running hosted program whose module holds the calling code (so a program that counts this way is
// loaded from a shared library of its own, loadHostedPrograms).
ULONG WINAPI CoAddRefServerProcess();
ULONG WINAPI CoReleaseServerProcess();

// A class object for one of the asked contexts: the caller's own registration, or for
// CLSCTX_LOCAL_SERVER any process's. When no process registered the class, a local-server activation
// starts its server as Windows does and waits (30 seconds of real time at most) for its registration:
//   - the class's AppID (HKCR "CLSID\{clsid}" value "AppID") with a "LocalService" value under HKCR
//     "AppID\{appid}": that service is started through the service control manager with the AppID's
//     "ServiceParameters" (split at blanks) as start arguments;
//   - otherwise the default value of HKCR "CLSID\{clsid}\LocalServer32" names the program, started
//     hosted with its arguments and " -Embedding".
// The program must be a hosted program (matched by its file name without folder and extension, without
// regard to case): there is no real process start, so any other program answers CO_E_SERVER_EXEC_FAILURE
// and says so on standard error. A class with neither answers REGDB_E_CLASSNOTREG; a server that ends (or
// waits out the 30 seconds) without registering, CO_E_SERVER_EXEC_FAILURE.
HRESULT WINAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid,
                                LPVOID* ppv);
HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                                LPVOID* ppv);
