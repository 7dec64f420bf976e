// The Kyx request reader as a kyxExecute call uses it: the exec text read for its method and target, then
// the same reader set over the parameter text for a logical-drive request. The input holds the
// exec text, a NUL, and the parameter text; each text gets the NUL behind its length that callers provide.
#include <cstdint>
#include <cstring>
#include <memory>

#include "kyx/core/ApiParameterReader.h"
#include "storlib/Addr.h"
#include "storlib/LogicalDriveSpec.h"

namespace {

std::unique_ptr<char[]> terminatedCopy(const uint8_t* data, size_t size) {
    auto text = std::make_unique<char[]>(size + 1);
    if (size != 0) std::memcpy(text.get(), data, size);
    text[size] = '\0';
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto* split = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t execSize = split != nullptr ? static_cast<size_t>(split - data) : size;
    const size_t paramSize = split != nullptr ? size - execSize - 1 : 0;
    auto exec = terminatedCopy(data, execSize);
    auto param = terminatedCopy(split != nullptr ? split + 1 : data, paramSize);

    ApiParameterReader reader(exec.get(), execSize);
    try {
        Addr target;
        const char* method = reader.readExec(&target);
        if (method != nullptr && std::strlen(method) > execSize) __builtin_trap();
        reader.init(param.get(), paramSize);
        LogicalDriveSpec spec;
        reader.readLogicalDriveSpec(spec);
        if (std::strlen(spec.getName()) >= LogicalDriveSpec::kNameSize) __builtin_trap();
    } catch (const SimpleXmlException&) {
    }
    if (exec[execSize] != '\0' || param[paramSize] != '\0') __builtin_trap();
    return 0;
}
