#include "vds/VdsHandler.h"

#include "kyx/core/DynamicBuffer.h"
#include "kyx/core/SimpleXmlReader.h"

namespace vds {

HRESULT logCaughtException(const char* caughtIn) noexcept {
    try {
        throw;
    } catch (const VdsException& e) {
        logVdsException(caughtIn, e);
        return e.getResult();
    } catch (const SimpleXmlException&) {
        // The reader's and the buffer's exceptions are the provider's "anything else": their record is the
        // unknown one, although our classes happen to derive from std::exception.
        logUnknownException(caughtIn);
    } catch (const DynamicBufferException&) {
        logUnknownException(caughtIn);
    } catch (const std::exception& e) {
        logStdException(caughtIn, e);
    } catch (HRESULT hr) {
        logHresultException(caughtIn, hr);
        return hr;
    } catch (...) {
        logUnknownException(caughtIn);
    }
    return 0;
}

HRESULT resultOfCaughtException() noexcept {
    try {
        throw;
    } catch (const VdsException& e) {
        return FAILED(e.getResult()) ? e.getResult() : E_UNEXPECTED;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

}  // namespace vds
