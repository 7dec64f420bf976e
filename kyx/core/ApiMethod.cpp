/*
 * Implements the base of the named node operations and the ones that describe a node. Construction
 * registers the method with its owner, and execute later goes back to that owner to write its
 * method list or its subtree into the data writer. These operations ignore the reader, add nothing
 * to the status writer and return 0.
 */
#include "kyx/core/ApiMethod.h"

#include "kyx/core/ApiXmlWriter.h"
#include "storlib/Debug.h"

// Only the pointer to the name is kept, so the text must outlive the method; the classes below
// pass string literals.
ApiMethod::ApiMethod(const char* name, StorObjectC* owner, bool destructive, bool validInContext)
    : name(name), owner(owner), destructive(destructive), validInContext(validInContext) {
    traceConstruct("ApiMethod");
    // The derived part does not exist yet at this point, so registration may store the pointer but
    // must not call execute, which is still pure virtual.
    if (owner != nullptr) owner->registerMethod(this);
}

ApiMethod::~ApiMethod() { traceDestruct("ApiMethod"); }

void ApiMethod::writeMethod(ApiXmlWriter& writer) const {
    VStream& out = writer.getStream();
    out.writeString("<method");
    writer.writeText("name", name);
    writer.writeBool("destructive", destructive);
    writer.writeBool("validInContext", validInContext);
    out.writeString("/>");
}

EnumMethodsMethod::EnumMethodsMethod(StorObjectC* owner) : ApiMethod("enumMethods", owner, false, true) {
    traceConstruct("EnumMethodsMethod");
}

EnumMethodsMethod::~EnumMethodsMethod() { traceDestruct("EnumMethodsMethod"); }

int EnumMethodsMethod::execute(ApiParameterReader&, ApiXmlWriter& data, ApiXmlWriter&) {
    // Needs a non-null owner, although the constructor accepts a null one.
    getOwner()->writeMethods(data);
    return 0;
}

GetObjectMethod::GetObjectMethod(StorObjectC* owner) : GetObjectMethod("getObject", owner) {}

GetObjectMethod::GetObjectMethod(const char* name, StorObjectC* owner) : ApiMethod(name, owner, false, true) {
    traceConstruct("GetObjectMethod");
}

GetObjectMethod::~GetObjectMethod() { traceDestruct("GetObjectMethod"); }

int GetObjectMethod::execute(ApiParameterReader&, ApiXmlWriter& data, ApiXmlWriter& status) {
    // Goes through the virtual getObject, so a subclass that overrides it changes the request path
    // as well.
    return getObject(data, status);
}

int GetObjectMethod::getObject(ApiXmlWriter& data, ApiXmlWriter&) {
    getOwner()->writeTree(data, 4, 0);
    return 0;
}

GetObjectTreeMethod::GetObjectTreeMethod(StorObjectC* owner) : GetObjectMethod("getObjectTree", owner) {
    traceConstruct("GetObjectTreeMethod");
}

GetObjectTreeMethod::~GetObjectTreeMethod() { traceDestruct("GetObjectTreeMethod"); }
