// The one way a COM-facing method of the provider turns failures into an HRESULT.
//
//     HRESULT VdsHwProvider::IGetProperties(VDS_PROVIDER_PROP* pPropOUT) {
//         return vds::handleMethod("VdsHwProvider::IGetProperties()", E_FAIL, [&](vds::Answer& answer) {
//             answer.require(pPropOUT != nullptr, "pPropOUT==NULL");
//             answer = GetProperties(pPropOUT);
//         });
//     }
//
// The answer starts at the method's default. A failed argument check sets it to E_INVALIDARG and throws a
// VdsException naming the method and the condition, so checks run in argument order and the first failing
// one is the reason. The body then sets the answer. Whatever escapes the body is caught, in the order
// VdsException, the standard exception family, a bare HRESULT, anything else; it is written to the diagnostic
// log with the method's text as the caught-in text, the optional release step frees partial results, and
// the answer becomes E_UNEXPECTED unless it already is a failure. The exception's own code is only logged.
// Nothing ever escapes: a COM boundary must not see an exception.
#pragma once

#include <cstring>
#include <exception>
#include <type_traits>
#include <utility>

#include "platform/win32.h"
#include "platform/vds.h"
#include "vds/VdsException.h"
#include "vds/VdsLog.h"

namespace vds {

// Writes the record of the exception being handled; call only inside a catch block. Answers the code the
// exception names: a VdsException's result, a bare HRESULT's value, 0 for the others.
HRESULT logCaughtException(const char* caughtIn) noexcept;

// The answer of one COM-facing method and its argument checks.
class Answer {
public:
    Answer(const char* method, HRESULT initial) : method(method), value(initial) {}

    // A failed condition sets the answer to E_INVALIDARG and throws VdsException(method, reason,
    // E_INVALIDARG). reason is the condition as text ("pPropOUT==NULL"), a literal.
    void require(bool condition, const char* reason) {
        if (condition) return;
        value = E_INVALIDARG;
        throw VdsException(method, reason, E_INVALIDARG);
    }

    Answer& operator=(HRESULT hr) {
        value = hr;
        return *this;
    }
    HRESULT get() const { return value; }
    const char* getMethod() const { return method; }

private:
    const char* method;
    HRESULT value;
};

// The value a caller passed in an enumeration-typed parameter, read as the 32-bit integer it is. The VDS
// enumerations have no fixed underlying type, so only the values of their enumerators' bit width belong to
// them; a caller can pass any number, and reading one outside as the enumeration is undefined before any
// check could refuse it. The bytes are copied out instead; the method checks the integer and converts it
// to the enumeration only once it is one of its values.
template <class Enum>
LONG enumArgument(const Enum& value) noexcept {
    static_assert(std::is_enum_v<Enum> && sizeof(Enum) == sizeof(LONG), "a 32-bit enumeration");
    LONG raw = 0;
    std::memcpy(&raw, &value, sizeof raw);
    return raw;
}

// A maintenance operation's integer names one of the operations (blink light to ping).
inline bool validMaintenance(LONG operation) noexcept {
    return operation >= LONG{BlinkLight} && operation <= LONG{Ping};
}

// Runs body(Answer&) under the handlers described above; release() runs after a handler (it must not
// throw; anything it throws is dropped).
template <class Body, class Release>
HRESULT handleMethod(const char* method, HRESULT defaultAnswer, Body&& body, Release&& release) noexcept {
    Answer answer(method, defaultAnswer);
    try {
        std::forward<Body>(body)(answer);
        return answer.get();
    } catch (...) {
        logCaughtException(method);
    }
    try {
        std::forward<Release>(release)();
    } catch (...) {
    }
    return FAILED(answer.get()) ? answer.get() : E_UNEXPECTED;
}

template <class Body>
HRESULT handleMethod(const char* method, HRESULT defaultAnswer, Body&& body) noexcept {
    return handleMethod(method, defaultAnswer, std::forward<Body>(body), [] {});
}

// For work whose answer is the failure itself rather than a method's default (the LUN creation work): the
// exception being handled becomes its VdsException's result when that is a failure, E_UNEXPECTED in every
// other case. Call only inside a catch block; nothing is logged here.
HRESULT resultOfCaughtException() noexcept;

}  // namespace vds
