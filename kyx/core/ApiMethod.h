// A named operation of a tree node. Its two faces: execute reads the parameters from a request text and
// writes the results as XML; the typed operations of each subclass take ordinary arguments (the library
// object calls those). Every typed operation returns 0 on success and takes the status writer last.
//
// A method object registers itself on its owner node in its constructor; the owner deletes it.
#pragma once

#include "kyx/core/StorObjectC.h"

class ApiParameterReader;
class ApiXmlWriter;

class ApiMethod {
public:
    ApiMethod(const char* name, StorObjectC* owner, bool destructive, bool validInContext);
    ApiMethod(const ApiMethod&) = delete;
    ApiMethod& operator=(const ApiMethod&) = delete;
    virtual ~ApiMethod();

    // Runs the method from a request: parameters from the reader, results into the data writer, status
    // elements into the status writer. Returns the method's result (-2 for a bad request).
    virtual int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) = 0;

    // "<method name=\"...\" destructive=\"...\" validInContext=\"...\"/>" without a line end.
    void writeMethod(ApiXmlWriter& writer) const;

    const char* getName() const { return name; }
    StorObjectC* getOwner() const { return owner; }
    bool isDestructive() const { return destructive; }
    bool isValidInContext() const { return validInContext; }

private:
    const char* name;
    StorObjectC* owner;
    bool destructive;
    bool validInContext;
};

// The three methods every node has. None empties the data writer: their output follows what it holds.

// The owner's method lines.
class EnumMethodsMethod : public ApiMethod {
public:
    explicit EnumMethodsMethod(StorObjectC* owner);
    ~EnumMethodsMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
};

// The owner and its subtree as XML (step 4, indent 0).
class GetObjectMethod : public ApiMethod {
public:
    explicit GetObjectMethod(StorObjectC* owner);
    ~GetObjectMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int getObject(ApiXmlWriter& data, ApiXmlWriter& status);

protected:
    GetObjectMethod(const char* name, StorObjectC* owner);
};

// The same output under its own name.
class GetObjectTreeMethod : public GetObjectMethod {
public:
    explicit GetObjectTreeMethod(StorObjectC* owner);
    ~GetObjectTreeMethod() override;
};
