// A method the tree registers whose operation is built elsewhere and not here yet: it keeps its name and
// flags in the node's method table (so enumMethods lists it) and answers -1 (not supported) when run.
#pragma once

#include "kyx/core/ApiMethod.h"

class KyxPendingMethod : public ApiMethod {
public:
    static constexpr int kNotSupported = -1;

    // The flags are those the operation's own method class carries.
    KyxPendingMethod(const char* name, StorObjectC* owner);
    ~KyxPendingMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
};
