/*
 * Counts controllers by letting the library's adapter enumeration call back into a caller's
 * counter, and builds the library object from factories for its two methods.
 */
#include "kyx/ops/KyxLibraryMethods.h"

#include "kyx/api/kyxapi.h"
#include "kyx/core/ApiXmlWriter.h"
#include "kyx/ops/KyxBuild.h"
#include "storlib/Debug.h"

namespace {

// The context is the caller's count. An adapter reported with a failure status is not counted, yet
// the callback returns 1 all the same.
int WINAPI countAdapter(KYX_STATUS status, const KYX_ADAPTER_INFO*, void* context) {
    if (status == KYX_STS_SUCCESS) ++*static_cast<unsigned long*>(context);
    return 1;
}

}  // namespace

KyxGetControllerCountMethod::KyxGetControllerCountMethod(StorObjectC* owner) : GetControllerCountMethod(owner) {
    traceConstruct("KyxGetControllerCountMethod");
}

KyxGetControllerCountMethod::~KyxGetControllerCountMethod() { traceDestruct("KyxGetControllerCountMethod"); }

int KyxGetControllerCountMethod::getControllerCount(unsigned long& count, ApiXmlWriter& status) {
    // The callback only increments, so the count must start from zero.
    count = 0;
    const KYX_STATUS result = KyxEnumAdaptersA(0, "", countAdapter, &count);
    if (result == KYX_STS_SUCCESS) return 0;
    status.writeApiResult("KyxEnumAdapters", result);
    return -5;
}

KyxStorLibC* newKyxStorLib() {
    return new KyxStorLibC([](StorObjectC* owner) { return new KyxBuildConfigMethod(owner); },
                           [](StorObjectC* owner) { return new KyxGetControllerCountMethod(owner); });
}
