// The handler every COM-facing method runs its body under: thrown kind x default answer -> answer and
// record, the release step, and the LUN-creation rule.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "kyx/core/DynamicBuffer.h"
#include "kyx/core/SimpleXmlReader.h"
#include "platform/vds.h"
#include "vds/VdsHandler.h"
#include "vds/tests/LogFixture.h"

using namespace vdstest;

namespace {

// Checks how exceptions thrown in a method body turn into an HRESULT and a log record. The table
// runs each body through vds::handleMethod and compares the answer, the exact log text and whether
// the release step ran. A failure code already in the answer survives an exception, while a
// success code becomes E_UNEXPECTED; a failed argument check gives E_INVALIDARG instead. The later
// tests cover a missing log, a release step that throws, a loop that handles its own exceptions,
// and work whose result comes from the exception itself.
constexpr const char* kMethod = "VdsHwProvider::IGetObject()";

struct HandlerCase {
    const char* name;
    // What the answer holds before the body runs; it stands if the body neither sets it nor
    // throws.
    HRESULT defaultAnswer;
    std::function<void(vds::Answer&)> body;
    HRESULT answer;
    // The whole expected log content, so an empty string means that nothing may be written.
    const char* record;
    // True in just those cases where the body ends by an exception, a failed check included.
    bool released;
};

TEST(VdsHandlerTest, ThrownKindAndDefaultGiveAnswerAndRecord) {
    const HandlerCase cases[] = {
        {"body answers", E_FAIL, [](vds::Answer& a) { a = S_FALSE; }, S_FALSE, "", false},
        {"body leaves the default", VDS_E_OBJECT_NOT_FOUND, [](vds::Answer&) {}, VDS_E_OBJECT_NOT_FOUND, "", false},
        {"first failing check names the reason", E_FAIL,
         [](vds::Answer& a) {
             a.require(true, "pFirstIN==NULL");
             // The first false condition ends the body: the third check and the S_OK below it are
             // not reached, so only this reason is in the record.
             a.require(false, "pSecondIN==NULL");
             a.require(false, "pThirdOUT==NULL");
             a = S_OK;
         },
         E_INVALIDARG,
         "\n***VDS EXCEPTION CAUGHT in: VdsHwProvider::IGetObject(), THROWN in: VdsHwProvider::IGetObject(), "
         "reason=pSecondIN==NULL, hr=0x80070057, lastError=0",
         true},
        {"vds exception over S_OK default: code only logged", S_OK,
         [](vds::Answer&) { throw VdsException("CVdsEnum::Clone()", "m_pProvider==NULL", E_FAIL); }, E_UNEXPECTED,
         "\n***VDS EXCEPTION CAUGHT in: VdsHwProvider::IGetObject(), THROWN in: CVdsEnum::Clone(), "
         "reason=m_pProvider==NULL, hr=0x80004005, lastError=0",
         true},
        {"failure answer set before the throw stays", VDS_E_OBJECT_NOT_FOUND,
         [](vds::Answer&) { throw VdsException("VdsLun::IGetProperties()", "x", 0); }, VDS_E_OBJECT_NOT_FOUND,
         "\n***VDS EXCEPTION CAUGHT in: VdsHwProvider::IGetObject(), THROWN in: VdsLun::IGetProperties(), "
         "reason=x, hr=0x00000000, lastError=0",
         true},
        {"success set before the throw becomes E_UNEXPECTED", E_FAIL,
         [](vds::Answer& a) {
             // Shows that the answer at the moment of the throw counts, not the default: E_FAIL
             // was replaced by S_OK, so the result is E_UNEXPECTED.
             a = S_OK;
             throw std::runtime_error("late");
         },
         E_UNEXPECTED, "\n***STD EXCEPTION CAUGHT in: VdsHwProvider::IGetObject(), what=late", true},
        {"standard exception over E_FAIL", E_FAIL, [](vds::Answer&) { throw std::bad_alloc(); }, E_FAIL,
         "\n***STD EXCEPTION CAUGHT in: VdsHwProvider::IGetObject(), what=std::bad_alloc", true},
        {"bare E_OUTOFMEMORY over S_OK", S_OK, [](vds::Answer&) { throw E_OUTOFMEMORY; }, E_UNEXPECTED,
         "\n***HRESULT EXCEPTION CAUGHT in: VdsHwProvider::IGetObject(), hresult=0x8007000e", true},
        {"bare E_POINTER over E_FAIL", E_FAIL, [](vds::Answer&) { throw E_POINTER; }, E_FAIL,
         "\n***HRESULT EXCEPTION CAUGHT in: VdsHwProvider::IGetObject(), hresult=0x80004003", true},
        {"anything else", S_OK, [](vds::Answer&) { throw "not a code"; }, E_UNEXPECTED,
         "\n***UNKNOWN EXCEPTION CAUGHT in: VdsHwProvider::IGetObject()", true},
        {"reader exception is anything else", E_FAIL, [](vds::Answer&) { throw SimpleXmlException('a', 7); },
         E_FAIL, "\n***UNKNOWN EXCEPTION CAUGHT in: VdsHwProvider::IGetObject()", true},
        {"buffer exception is anything else", S_OK, [](vds::Answer&) { throw DynamicBufferException(1); },
         E_UNEXPECTED, "\n***UNKNOWN EXCEPTION CAUGHT in: VdsHwProvider::IGetObject()", true},
    };
    for (const HandlerCase& c : cases) {
        SCOPED_TRACE(c.name);
        createLog();
        // The record prints the last error, so it is set to a known value, and only after
        // createLog, whose file calls could change it.
        SetLastError(0);
        bool released = false;
        EXPECT_EQ(vds::handleMethod(kMethod, c.defaultAnswer, c.body, [&] { released = true; }), c.answer);
        EXPECT_EQ(readLog(), c.record);
        EXPECT_EQ(released, c.released);
    }
}

TEST(VdsHandlerTest, WithoutTheLogTheAnswerIsTheSame) {
    removeLog();
    EXPECT_EQ(vds::handleMethod("VdsHwProvider::IGetProperties()", E_FAIL,
                                [](vds::Answer& a) { a.require(false, "pPropOUT==NULL"); }),
              E_INVALIDARG);
    // The release step is optional; this call and the one above pass none.
    EXPECT_EQ(vds::handleMethod(kMethod, S_OK, [](vds::Answer&) { throw E_OUTOFMEMORY; }), E_UNEXPECTED);
    EXPECT_FALSE(logExists());
}

TEST(VdsHandlerTest, AThrowingReleaseStepIsDropped) {
    createLog();
    // The release step throws too, yet the answer and the single record still describe the first
    // exception.
    EXPECT_EQ(vds::handleMethod(
                  kMethod, S_OK, [](vds::Answer&) { throw "not a code"; }, [] { throw std::runtime_error("release"); }),
              E_UNEXPECTED);
    EXPECT_EQ(readLog(), "\n***UNKNOWN EXCEPTION CAUGHT in: VdsHwProvider::IGetObject()");
}

TEST(VdsHandlerTest, ALoopHandlerLogsAndGoesOn) {
    createLog();
    std::string codes;
    for (int item = 0; item < 3; ++item) {
        try {
            // Only the middle item fails; the "ok" after its code proves that the loop went on.
            if (item == 1) throw VdsException("VykLunPlex::Update()", "no drive", VDS_E_OBJECT_NOT_FOUND);
            codes += "ok ";
        } catch (...) {
            // Called inside the catch block, where the current exception is still available. The
            // code returned is the exception's own: 0x80042405 is 2147755013 as an unsigned
            // decimal.
            codes += std::to_string(static_cast<uint32_t>(vds::logCaughtException("VykLunPlex::ScanExtents()"))) + " ";
        }
    }
    EXPECT_EQ(codes, "ok 2147755013 ok ");
    EXPECT_EQ(readLog(),
              "\n***VDS EXCEPTION CAUGHT in: VykLunPlex::ScanExtents(), THROWN in: VykLunPlex::Update(), "
              "reason=no drive, hr=0x80042405, lastError=0");
}

// Unlike handleMethod there is no default answer here. Only a VdsException carrying a failure code
// keeps it; S_FALSE is a success code, so it becomes E_UNEXPECTED, as does a bare E_OUTOFMEMORY.
TEST(VdsHandlerTest, WorkAnswersWithTheExceptionsOwnFailure) {
    const struct {
        const char* name;
        std::function<void()> thrower;
        HRESULT result;
    } cases[] = {
        {"vds failure", [] { throw VdsException("VykSubSystem::GetRaidLevel()", "r", VDS_E_NOT_ENOUGH_DRIVE); },
         VDS_E_NOT_ENOUGH_DRIVE},
        {"vds without failure", [] { throw VdsException("VykSubSystem::DoCreateLun()", "r", S_FALSE); }, E_UNEXPECTED},
        {"bare HRESULT", [] { throw E_OUTOFMEMORY; }, E_UNEXPECTED},
        {"standard", [] { throw std::bad_alloc(); }, E_UNEXPECTED},
        {"other", [] { throw 'c'; }, E_UNEXPECTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a success, which no case expects, so a thrower that fails to throw is noticed.
        HRESULT result = S_OK;
        try {
            c.thrower();
        } catch (...) {
            result = vds::resultOfCaughtException();
        }
        EXPECT_EQ(result, c.result);
    }
}

}  // namespace
