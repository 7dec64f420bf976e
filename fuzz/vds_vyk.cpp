// The configuration as the Vyk back end of the VDS provider turns it into objects: the element tree, then a
// provider brought in line with it twice (creating, then matching every subsystem, drive, LUN, plex and
// extent), the capacity engine over what the drives offer, and every LUN's extension limit. Sizes, ids,
// states and chunks all come from the input; no disk answers, so each LUN's identification read gives up.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "vds/VdsWrappers.h"
#include "vds/Vyk.h"

using namespace vds;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::machineRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto text = std::make_unique<char[]>(size + 1);
    if (size != 0) std::memcpy(text.get(), data, size);
    text[size] = '\0';
    SimpleXmlDocument document;
    try {
        document.parse(text.get(), size);
    } catch (const SimpleXmlException&) {
    }

    CVdsHwProvider* com = CVdsHwProvider::create(&VykHwProvider::create);
    auto* provider = new VykHwProvider(com);
    provider->Update(document);
    provider->Update(document);

    std::vector<VdsRef<VdsSubSystem>> subSystems;
    {
        VdsHwProvider::Lock lock(*provider);
        for (VdsSubSystem* s : provider->subSystems()) subSystems.emplace_back(s);
    }
    const VDS_LUN_TYPE types[] = {VDS_LT_DEFAULT, VDS_LT_FAULT_TOLERANT, VDS_LT_NON_FAULT_TOLERANT, VDS_LT_SIMPLE,
                                  VDS_LT_SPAN, VDS_LT_STRIPE, VDS_LT_MIRROR, VDS_LT_PARITY};
    for (auto& subSystem : subSystems) {
        VDS_HINTS hints{};
        for (VDS_LUN_TYPE type : types) {
            ULONGLONG bytes = 0;
            subSystem->IQueryMaxLunCreateSize(type, nullptr, 0, &hints, &bytes);
        }
        std::vector<VdsRef<VdsLun>> luns;
        {
            VdsLockGuard guard(subSystem->lock());
            for (VdsLun* lun : subSystem->luns()) luns.emplace_back(lun);
        }
        for (auto& lun : luns) {
            ULONGLONG bytes = 0;
            lun->IQueryMaxLunExtendSize(nullptr, 0, &bytes);
            VDS_HINTS lunHints{};
            lun->IQueryHints(&lunHints);
        }
    }
    subSystems.clear();
    provider->Close();
    provider->release();
    com->Release();
    return 0;
}
