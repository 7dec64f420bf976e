#include "vds/StorKyxLoader.h"

namespace {

constexpr const char* kSlotNames[] = {
    "kyxxGetFnAddr",
#define VDS_KYXX_NAME(name) #name,
    VDS_KYXX_SLOTS(VDS_KYXX_NAME)
#undef VDS_KYXX_NAME
};
static_assert(sizeof(kSlotNames) / sizeof(kSlotNames[0]) == kKyxxSlotCount);

constexpr bool sameText(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

// Every name once: with the count above and each name declared by storkyx (decltype in KyxxSlotType), the
// table holds exactly the names storkyx answers.
constexpr bool namesDistinct() {
    for (size_t i = 0; i < kKyxxSlotCount; ++i)
        for (size_t j = i + 1; j < kKyxxSlotCount; ++j)
            if (sameText(kSlotNames[i], kSlotNames[j])) return false;
    return true;
}
static_assert(namesDistinct());

// Each slot's name is the name of the declaration its type comes from.
#define VDS_KYXX_SAME(name) static_assert(sameText(kSlotNames[static_cast<size_t>(KyxxSlot::name)], #name));
VDS_KYXX_SLOTS(VDS_KYXX_SAME)
#undef VDS_KYXX_SAME

}  // namespace

const char* kyxxSlotName(KyxxSlot slot) {
    const auto index = static_cast<size_t>(slot);
    return index < kKyxxSlotCount ? kSlotNames[index] : nullptr;
}

std::atomic<void*>* StorKyxLoader::table() {
    static std::atomic<void*> slots[kKyxxSlotCount] = {};
    return slots;
}

StorKyxLoader::~StorKyxLoader() { unload(); }

void StorKyxLoader::unload() {
    if (module == nullptr) return;
    for (size_t i = 0; i < kKyxxSlotCount; ++i) table()[i].store(nullptr, std::memory_order_release);
    FreeLibrary(module);
    module = nullptr;
}

void StorKyxLoader::load() {
    unload();
    module = LoadLibraryW(STOR_WIDE("storkyx.dll"));
    if (module == nullptr) throw StorKyxLoaderException(GetLastError(), nullptr);

    auto getFnAddr = reinterpret_cast<KyxxSlotType<KyxxSlot::kyxxGetFnAddr>::type>(
        reinterpret_cast<void*>(GetProcAddress(module, "kyxxGetFnAddr")));
    if (getFnAddr == nullptr) throw StorKyxLoaderException(GetLastError(), nullptr);
    table()[0].store(reinterpret_cast<void*>(getFnAddr), std::memory_order_release);

    for (size_t i = 1; i < kKyxxSlotCount; ++i) {
        // storkyx answers an unknown name with null and sets no error of its own; report it as the
        // operating system's loader reports a missing entry point.
        void* function = nullptr;
        DWORD error = ERROR_SUCCESS;
        {
            std::lock_guard<std::mutex> hold(vds::kyxxLock());
            SetLastError(ERROR_SUCCESS);
            function = getFnAddr(kSlotNames[i]);
            error = GetLastError();
        }
        if (function == nullptr)
            throw StorKyxLoaderException(error != ERROR_SUCCESS ? error : ERROR_PROC_NOT_FOUND, kSlotNames[i]);
        table()[i].store(function, std::memory_order_release);
    }
}

namespace vds {

std::mutex& kyxxLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace vds
