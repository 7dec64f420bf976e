// The program's source of its controller library: the Tarn library, made through StorLibSDK.
#pragma once

#include "tarncfg/Tarncfg.h"

class SdkLibraryProvider : public LibraryProvider {
public:
    SdkLibraryProvider() = default;
    ~SdkLibraryProvider() override;
    SdkLibraryProvider(const SdkLibraryProvider&) = delete;
    SdkLibraryProvider& operator=(const SdkLibraryProvider&) = delete;

    StorLib* open() override;
    void close() override;

private:
    StorLib* library_ = nullptr;
};
