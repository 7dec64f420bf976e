// Injected faults: a function (narrowed by operation, sub-code, location, container or page) answers a
// status once, n times or always; an enumeration reports one record with another status.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/kyxapi/tests/KyxSimTest.h"

namespace {

using kyxsim_test::KyxSim;

// Only the operation and sub-code are filled in, the two fields that op= and sub= in a fault are
// matched against. The rest stays zero, so the request goes to enclosure index 0.
KYX_STATUS readSafte(KYX_HANDLE h, DWORD sub) {
    KYX_ENCLOSURE_REQUEST r{};
    r.operation = KYX_EM_OP_SAFTE;
    r.subCode = sub;
    return KyxEnclosureMgt(h, &r);
}

// The device after the one at target `previous` (0: the first device).
KYX_STATUS readDevice(KYX_HANDLE h, BYTE previous) {
    // Channel and lun stay 0, so a target of 1 stands for location 0:1:0.
    KYX_STORAGE_DEVICE prev{}, d{};
    prev.location.target = previous;
    // The record found in d is dropped, as callers need only the status. A location fault matches
    // the device that is answered, not the one passed in: with the fault on 0:1:0, previous 0 hits
    // it because target 1 is the first device, while previous 1 passes that very location and is
    // served.
    return KyxGetStorageDeviceInfo(h, 1, previous ? &prev : nullptr, &d);
}

KYX_STATUS inquiryPage(KYX_HANDLE h, BYTE target, BYTE page) {
    KYX_STORAGE_DEVICE d{};
    d.location.target = target;
    // A SCSI INQUIRY with the vital-product-data bit set, so byte 2 selects the page. Bytes 3 and
    // 4 hold the allocation length, 64, matching the buffer below.
    BYTE cdb[6] = {0x12, 1, page, 0, 64, 0};
    BYTE data[64];
    DWORD length = sizeof data, status = 0;
    KYX_STATUS s = KyxSendScsiCommand(h, &d, cdb, 6, data, &length, KYX_DIR_IN, 0, nullptr, 0, &status);
    if (s != KYX_STS_SUCCESS) return s;
    // A drive that rejects the page reports it in the SCSI status while the library call itself
    // succeeds. Mapping it to a separate number keeps it from passing as success in the table.
    return status == KYX_SCSI_STS_CHECK_CONDITION ? 1002 : KYX_STS_SUCCESS;
}

KYX_STATUS readContainer(KYX_HANDLE h, DWORD number) {
    auto k = std::make_unique<KYX_CONTAINER_INFO>();
    k->key.number = number;
    KYX_CACHE_PARAMS c{};
    return KyxContainerGetCacheParams(h, k.get(), &c);
}

TEST_F(KyxSim, FaultsAnswerTheirStatusForTheRequestsTheyName) {
    KYX_HANDLE h = readOnly();
    // Leaving out times= means once, so {2, 1} is one fault and then success. times=2 gives {9, 9,
    // 1}, and times=0 never runs out, which four 7s in a row stand for.
    struct Case {
        const char* fault;
        std::function<KYX_STATUS()> hit;    // a request the fault names
        std::function<KYX_STATUS()> miss;   // a neighbour it does not
        std::vector<KYX_STATUS> answers;    // what `hit` answers, call after call
    } cases[] = {
        {"fn=KyxGetPCIIds status=2",
         [&] { KYX_PCI_IDS i; return KyxGetPCIIds(h, &i); },
         [&] { DWORD v; return KyxGetCopyback(h, &v); },
         {2, 1}},
        {"fn=KyxEnclosureMgt op=2 sub=640 status=9 times=2",
         [&] { return readSafte(h, KYX_EM_SUB_READ_STATUS); },
         [&] { return readSafte(h, KYX_EM_SUB_READ_CONFIG); },
         {9, 9, 1}},
        {"fn=KyxGetStorageDeviceInfo location=0:1:0 status=7 times=0",
         [&] { return readDevice(h, 0); },
         [&] { return readDevice(h, 1); },
         {7, 7, 7, 7}},
        {"fn=KyxContainerGetCacheParams container=1 status=6",
         [&] { return readContainer(h, 1); },
         [&] { return readContainer(h, 0); },
         {6, 1}},
        {"fn=KyxSendScsiCommand location=0:1:0 page=128 status=2",
         [&] { return inquiryPage(h, 1, 0x80); },
         [&] { return inquiryPage(h, 1, 0x00); },
         {2, 1}},
        {"fn=KyxGetPCIIds adapter=KYX1 status=2",
         [&] { KYX_PCI_IDS i; return KyxGetPCIIds(kyxsim_test::openAdapter("KYX1").first, &i); },
         [&] { KYX_PCI_IDS i; return KyxGetPCIIds(h, &i); },
         {2, 1}},
    };
    for (const Case& c : cases) {
        // Without this the times=0 row would stay active for the rest of the table.
        kyxsim::control("clearfaults");
        kyxsim::control(std::string("fault ") + c.fault);
        // The miss goes first on purpose. If it wrongly used up a one-time fault, the hits after
        // it would answer {1, 1} instead of {2, 1}.
        EXPECT_EQ(c.miss(), KYX_STS_SUCCESS) << c.fault;
        std::vector<KYX_STATUS> answers;
        // The KYX1 row opens a new handle for each hit and still expects {2, 1}, so the count
        // belongs to the fault and not to a handle.
        for (size_t i = 0; i < c.answers.size(); ++i) answers.push_back(c.hit());
        EXPECT_EQ(answers, c.answers) << c.fault;
    }
}

TEST_F(KyxSim, AnOpenFailsForOneAdapter) {
    // times=0 is needed because KYX1 is opened twice below, once for the status and once for the
    // handle.
    kyxsim::control("fault fn=KyxOpenAdapter2A adapter=KYX1 status=2 times=0");
    EXPECT_EQ(kyxsim_test::openAdapter("KYX1").status, KYX_STS_FAILURE);
    EXPECT_EQ(kyxsim_test::openAdapter("KYX1").first, nullptr);
    EXPECT_EQ(kyxsim_test::openAdapter("KYX0").status, KYX_STS_SUCCESS);
}

// ctx must point to a vector of KYX_STATUS. The answer 1 keeps the enumeration going, since 0
// would end it after the first record.
int WINAPI collectStatus(KYX_STATUS status, const KYX_CHANNEL_INFO*, void* ctx) {
    static_cast<std::vector<KYX_STATUS>*>(ctx)->push_back(status);
    return 1;
}
int WINAPI collectAdapterStatus(KYX_STATUS status, const KYX_ADAPTER_INFO*, void* ctx) {
    static_cast<std::vector<KYX_STATUS>*>(ctx)->push_back(status);
    return 1;
}

TEST_F(KyxSim, AnEnumerationReportsOneRecordWithAnotherStatus) {
    // Records count from 0, so record=1 is the second adapter. The enumeration as a whole still
    // answers success.
    kyxsim::control("fault fn=KyxEnumAdaptersA record=1 status=6");
    std::vector<KYX_STATUS> seen;
    ASSERT_EQ(KyxEnumAdaptersA(0, "", collectAdapterStatus, &seen), KYX_STS_SUCCESS);
    EXPECT_EQ(seen, (std::vector<KYX_STATUS>{1, 6}));
    seen.clear();
    ASSERT_EQ(KyxEnumAdaptersA(0, "", collectAdapterStatus, &seen), KYX_STS_SUCCESS);
    EXPECT_EQ(seen, (std::vector<KYX_STATUS>{1, 1}));  // once only

    KYX_HANDLE h = readOnly();
    kyxsim::control("fault fn=KyxEnumChannels record=0 status=2 times=0");
    seen.clear();
    ASSERT_EQ(KyxEnumChannels(h, collectStatus, &seen), KYX_STS_SUCCESS);
    EXPECT_EQ(seen, (std::vector<KYX_STATUS>{2, 1}));

    // A fault without a record index fails the whole call: no callback at all.
    kyxsim::control("fault fn=KyxEnumChannels status=9");
    seen.clear();
    // The record=0 fault with times=0 is still installed here, and the whole-call fault wins over
    // it. Status 9 is KYX_STS_BUSY.
    EXPECT_EQ(KyxEnumChannels(h, collectStatus, &seen), KYX_STS_BUSY);
    EXPECT_TRUE(seen.empty());
}

TEST_F(KyxSim, AFaultRequestWithABadFieldIsRefused) {
    const char* bad[] = {
        "fault status=2",                            // no function
        "fault fn=GetPCIIds",                        // not a library function
        "fault fn=KyxGetPCIIds location=1:2",        // not channel:target:lun
        "fault fn=KyxGetPCIIds times=-1",
        "fault fn=KyxGetPCIIds colour=red",
        "explode",
    };
    for (const char* request : bad) EXPECT_THROW(kyxsim::control(request), kyxsim::ScenarioError) << request;
    // A refused request must leave nothing behind, so the list of installed faults is still empty.
    EXPECT_TRUE(kyxsim::control("faults").empty());
}

}  // namespace
