// The root of the Tarn configuration tree and the feature block of a Tarn controller.
#pragma once

#include "storlib/Adapter.h"
#include "storlib/RaidObject.h"

class TarnSystem : public System {
public:
    TarnSystem();
    ~TarnSystem() override;

    bool isInstanceOf(const char* name) const override;
    // The number of SCSI ports whose driver is a Tarn driver, read from the registry on every call; it does
    // not look at the tree (a controller that could not be built still counts).
    int getControllerCount() override;

    // Discovers the controllers and adds one TarnAdapter per controller that could be built. Answers 0
    // when every controller was read whole, else the answer of the first request whose failure left part
    // of a controller (its getUnreadParts name it) or a whole controller out.
    Ret rescan();
};

class TarnAdapterFeatures : public AdapterFeatures {
public:
    TarnAdapterFeatures();
    ~TarnAdapterFeatures() override;

    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override { return "TarnAdapterFeatures"; }
    // The fourteen "feat" attributes of the features a Tarn controller fills.
    void writeTo(Writer* writer) const override;
};
