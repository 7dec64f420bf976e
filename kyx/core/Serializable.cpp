/*
 * Ends the chain of isInstanceOf and writeAttributes calls that subclasses pass up to their base:
 * the name test gets its last answer here, and a null name matches nothing.
 */
#include "kyx/core/Serializable.h"

#include <cstring>

#include "storlib/Debug.h"

Serializable::Serializable() { traceConstruct("Serializable"); }

Serializable::~Serializable() { traceDestruct("Serializable"); }

bool Serializable::isInstanceOf(const char* name) const { return sameName(name, "Serializable"); }

const char* Serializable::typeName() const { return "Serializable"; }

void Serializable::writeAttributes(AttributeWriter&) const {}

bool Serializable::sameName(const char* a, const char* b) {
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}
