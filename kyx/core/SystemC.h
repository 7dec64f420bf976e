// The container of all controllers: the configuration root under the library object. It has no id of its
// own, so its address is empty and an address walk ends here.
#pragma once

#include "kyx/core/StorObjectC.h"

class SystemC : public StorObjectC {
public:
    // Adds itself to the parent (the library object) with the parent link; a null parent adds nothing.
    explicit SystemC(StorObjectC* parent);
    // Deletes every controller with its whole configuration.
    ~SystemC() override;

    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
    // The element name is fixed here: subclasses that give their own type name keep it.
    const char* serializedName() const override { return "System"; }
};
