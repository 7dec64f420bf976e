/*
 * A tree node that hooks itself under a given parent and owns its children.
 */
#include "kyx/core/SystemC.h"

#include "storlib/Debug.h"

SystemC::SystemC(StorObjectC* parent) {
    traceConstruct("SystemC");
    if (parent != nullptr) parent->addChild(this, true);
}

SystemC::~SystemC() {
    traceDestruct("SystemC");
    // The base destructor leaves children alone, so they are deleted here.
    deleteAllChildren();
}

bool SystemC::isInstanceOf(const char* name) const {
    return sameName(name, "System") || StorObjectC::isInstanceOf(name);
}

const char* SystemC::typeName() const { return "System"; }
