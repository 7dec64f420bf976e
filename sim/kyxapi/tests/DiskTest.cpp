// The host's disks of the logical drives: what "\\.\PhysicalDrive<n>" answers (the descriptor and the
// geometry byte by byte at their offsets), short buffers, disk numbers, disks that come and go with their
// containers, and the test faults.
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "sim/kyxapi/tests/KyxSimTest.h"

namespace {

// KYXA: a mirror with an MBR disk and texts of its own, a stripe numbered by the scenario (5) with a GPT
// disk, and an uninitialised disk with the default texts; KYXB: a container without a number and a RAID 10
// whose two mirrors are members (no disks of their own). Four free drives on KYXB for new containers.
const char* kDisks = R"(
controller name=KYXA product="Corvex KR-5805" serial=0x5805A1
device channel=0 target=0 lun=0 usage=1 blockSize=512 numBlocks=4000000 numUsableBlocks=4000000
device channel=0 target=1 lun=0 usage=1 blockSize=512 numBlocks=4000000 numUsableBlocks=4000000
container number=0 uid=0xC0DE0000 type=1 diskLevel=1 size=1073741824 name=Mirror partitionStyle=mbr mbrSignature=0x12345678 diskVendor=VENDOR diskProduct="Mirror Disk" diskRevision=2.5 diskSerial=SER-0001
partition channel=0 target=0 start=0 length=536870912
partition channel=0 target=1 start=0 length=536870912
container number=1 uid=0xC0DE0001 type=2 diskLevel=1 size=1073741824 name=Stripe diskNumber=5 partitionStyle=gpt gptId=01234567-89AB-CDEF-0011-223344556677
partition channel=0 target=0 start=536870912 length=536870912
partition channel=0 target=1 start=536870912 length=536870912
container number=2 uid=0xC0DE0002 type=2 diskLevel=1 size=536870912 name=Plain
partition channel=0 target=0 start=1073741824 length=536870912
controller name=KYXB product=Solo serial=0x77
device channel=0 target=0 lun=0 usage=1 blockSize=512 numBlocks=4000000 numUsableBlocks=4000000
device channel=0 target=1 lun=0 usage=1 blockSize=512 numBlocks=4000000 numUsableBlocks=4000000
device channel=0 target=2 lun=0 usage=1 blockSize=512 numBlocks=4000000 numUsableBlocks=4000000
device channel=0 target=3 lun=0 usage=1 blockSize=512 numBlocks=4000000 numUsableBlocks=4000000
container number=0 uid=0xC0DE0000 type=2 diskLevel=1 size=536870912 name="No Number" diskSerial=""
partition channel=0 target=0 start=0 length=536870912
container number=3 uid=0xC0DE0003 type=13 size=1073741824 name=Mirrors
partition member=4
partition member=5
container number=4 uid=0xC0DE0004 type=1 diskLevel=1 size=536870912 diskNumber=9
partition channel=0 target=1 start=0 length=536870912
container number=5 uid=0xC0DE0005 type=1 diskLevel=1 size=536870912
partition channel=0 target=2 start=0 length=536870912
)";

std::string drive(int number) { return "\\\\.\\PhysicalDrive" + std::to_string(number); }

// One IOCTL on a fresh handle of the disk.
struct Answer {
    BOOL ok = FALSE;
    DWORD error = 0;
    DWORD returned = 0;
    std::vector<uint8_t> bytes;
};

Answer ask(const std::string& path, DWORD code, DWORD outSize, const void* in = nullptr, DWORD inSize = 0) {
    Answer a;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        a.error = GetLastError();
        return a;
    }
    a.bytes.assign(outSize, 0xEE);
    a.ok = DeviceIoControl(h, code, const_cast<void*>(in), inSize, a.bytes.data(), outSize, &a.returned, nullptr);
    a.error = a.ok ? 0 : GetLastError();
    a.bytes.resize(a.ok ? a.returned : 0);
    CloseHandle(h);
    return a;
}

Answer descriptor(const std::string& path, DWORD outSize = 1024) {
    STORAGE_PROPERTY_QUERY query{};  // device property, standard query
    return ask(path, IOCTL_STORAGE_QUERY_PROPERTY, outSize, &query, sizeof query);
}

Answer geometry(const std::string& path, DWORD outSize = 1024) {
    return ask(path, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, outSize);
}

uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
uint64_t u64(const std::vector<uint8_t>& b, size_t at) {
    uint64_t v = 0;
    std::memcpy(&v, b.data() + at, 8);
    return v;
}
// The NUL-terminated text at `at`, which must end inside the answer.
std::string textAt(const std::vector<uint8_t>& b, size_t at) {
    if (at == 0) return "(none)";
    std::string s;
    while (at < b.size() && b[at]) s += char(b[at++]);
    EXPECT_LT(at, b.size()) << "text not terminated inside the answer";
    return s;
}

int openError(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return 0;
    }
    return int(GetLastError());
}

class Disks : public kyxsim_test::KyxSim {
protected:
    void SetUp() override {
        KyxSim::SetUp();
        kyxsim::installScenario(kDisks);
    }
    // The disk number the container's record carries, as a caller of the library reads it.
    LONG diskNumberOf(const char* adapter, DWORD container) {
        KYX_HANDLE h = readOnly(adapter);
        KYX_CONTAINER_INFO k{}, out{};
        k.key.number = container;
        EXPECT_EQ(KyxGetContainerInfo2(h, 0, &k, &out, sizeof out), KYX_STS_SUCCESS);
        KyxCloseAdapter(h);
        return out.diskNumber;
    }
};

TEST_F(Disks, TheDescriptorAndItsTextsAtTheirOffsets) {
    struct Case {
        int disk;
        const char *vendor, *product, *revision, *serial;
    } cases[] = {
        {1, "VENDOR", "Mirror Disk", "2.5", "SER-0001"},                 // texts of the scenario's own
        {5, "Corvex", "KR-5805", "1.0", "005805A1C0DE0001"},             // defaults: the controller's maker and model
        {2, "Corvex", "KR-5805", "1.0", "005805A1C0DE0002"},
        {3, "Kyx", "Solo", "1.0", "(none)"},                             // a serial set empty is left out
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(drive(c.disk));
        Answer a = descriptor(drive(c.disk));
        ASSERT_TRUE(a.ok) << a.error;
        ASSERT_GE(a.returned, 40u);
        EXPECT_EQ(u32(a.bytes, 0), 40u);          // Version: the fixed part
        EXPECT_EQ(u32(a.bytes, 4), a.returned);   // Size: everything, all of it returned
        EXPECT_EQ(a.bytes[8], 0);                 // a direct-access device
        EXPECT_EQ(a.bytes[9], 0);
        EXPECT_EQ(a.bytes[10], 0);                // not removable
        EXPECT_EQ(a.bytes[11], 1);                // command queueing
        EXPECT_EQ(u32(a.bytes, 28), 8u);          // bus type RAID
        EXPECT_EQ(u32(a.bytes, 32), 0u);          // no raw properties
        EXPECT_EQ(u32(a.bytes, 12), 40u);         // the first text right after the fixed part
        EXPECT_EQ(textAt(a.bytes, u32(a.bytes, 12)), c.vendor);
        EXPECT_EQ(textAt(a.bytes, u32(a.bytes, 16)), c.product);
        EXPECT_EQ(textAt(a.bytes, u32(a.bytes, 20)), c.revision);
        EXPECT_EQ(textAt(a.bytes, u32(a.bytes, 24)), c.serial);
        // The texts follow each other with nothing between them and end the answer.
        size_t end = 40;
        for (size_t at : {12, 16, 20, 24})
            if (u32(a.bytes, at)) {
                EXPECT_EQ(u32(a.bytes, at), end);
                end += textAt(a.bytes, u32(a.bytes, at)).size() + 1;
            }
        EXPECT_EQ(end, a.returned);
    }
}

TEST_F(Disks, TheGeometryWithMbrGptAndRawPartitionInformation) {
    struct Case {
        int disk;
        uint64_t size;
        uint32_t style;
        std::vector<uint8_t> id;  // the 16 bytes at offset 40
    } cases[] = {
        {1, 1073741824, 0, {0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {5, 1073741824, 1, {0x67, 0x45, 0x23, 0x01, 0xAB, 0x89, 0xEF, 0xCD, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}},
        {2, 536870912, 2, std::vector<uint8_t>(16, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(drive(c.disk));
        Answer a = geometry(drive(c.disk));
        ASSERT_TRUE(a.ok) << a.error;
        ASSERT_EQ(a.returned, 112u);  // geometry, size, partition information, detection information
        EXPECT_EQ(u64(a.bytes, 0), c.size / (512 * 63 * 255));  // cylinders
        EXPECT_EQ(u32(a.bytes, 8), 12u);                         // fixed media
        EXPECT_EQ(u32(a.bytes, 12), 255u);
        EXPECT_EQ(u32(a.bytes, 16), 63u);
        EXPECT_EQ(u32(a.bytes, 20), 512u);
        EXPECT_EQ(u64(a.bytes, 24), c.size);
        EXPECT_EQ(u32(a.bytes, 32), 24u);  // size of the partition information
        EXPECT_EQ(u32(a.bytes, 36), c.style);
        EXPECT_EQ(std::vector<uint8_t>(a.bytes.begin() + 40, a.bytes.begin() + 56), c.id);
        EXPECT_EQ(u32(a.bytes, 56), 56u);  // size of the detection information
        EXPECT_EQ(u32(a.bytes, 60), 0u);   // nothing detected
    }
}

TEST_F(Disks, ShortBuffersAndOtherRequests) {
    const std::string disk = drive(1);
    Answer full = descriptor(disk);
    ASSERT_TRUE(full.ok);
    struct Case {
        const char* what;
        Answer answer;
        DWORD error;
        DWORD returned;
    } cases[] = {
        {"descriptor, 7 bytes", descriptor(disk, 7), ERROR_INSUFFICIENT_BUFFER, 0},
        {"descriptor, the header", descriptor(disk, 8), 0, 8},
        {"descriptor, the fixed part", descriptor(disk, 40), 0, 40},
        {"descriptor, one short", descriptor(disk, full.returned - 1), 0, full.returned - 1},
        {"geometry, 31 bytes", geometry(disk, 31), ERROR_INSUFFICIENT_BUFFER, 0},
        {"geometry, up to the size", geometry(disk, 32), 0, 32},
        {"geometry, the partition style", geometry(disk, 40), 0, 40},
        {"geometry, the MBR signature", geometry(disk, 44), 0, 44},
        {"query too short", ask(disk, IOCTL_STORAGE_QUERY_PROPERTY, 64, "\0\0\0\0", 4), ERROR_INVALID_PARAMETER, 0},
        {"adapter property", [&] {
             STORAGE_PROPERTY_QUERY q{StorageAdapterProperty, PropertyStandardQuery, {0}};
             return ask(disk, IOCTL_STORAGE_QUERY_PROPERTY, 64, &q, sizeof q);
         }(), ERROR_NOT_SUPPORTED, 0},
        {"does the descriptor exist", [&] {
             STORAGE_PROPERTY_QUERY q{StorageDeviceProperty, PropertyExistsQuery, {0}};
             return ask(disk, IOCTL_STORAGE_QUERY_PROPERTY, 64, &q, sizeof q);
         }(), 0, 0},
        {"device number", ask(disk, IOCTL_STORAGE_GET_DEVICE_NUMBER, 64), 0, 12},
        {"unknown request", ask(disk, 0x70000, 64), ERROR_INVALID_FUNCTION, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.answer.error, c.error);
        EXPECT_EQ(c.answer.returned, c.returned);
    }
    // A partial descriptor is the start of the whole, its header giving the size to ask for.
    Answer header = descriptor(disk, 8);
    EXPECT_EQ(u32(header.bytes, 4), full.returned);
    Answer part = descriptor(disk, full.returned - 1);
    EXPECT_TRUE(std::equal(part.bytes.begin(), part.bytes.end(), full.bytes.begin()));
    EXPECT_EQ(u32(geometry(disk, 44).bytes, 40), 0x12345678u);
    Answer number = ask(disk, IOCTL_STORAGE_GET_DEVICE_NUMBER, 64);
    EXPECT_EQ(u32(number.bytes, 0), DWORD(FILE_DEVICE_DISK));
    EXPECT_EQ(u32(number.bytes, 4), 1u);
}

TEST_F(Disks, DiskNumbersGivenAssignedUniqueAndOnlyForPresentedContainers) {
    struct Case {
        const char* adapter;
        DWORD container;
        LONG number;
    } cases[] = {
        {"KYXA", 0, 1},  // unnumbered: the lowest free from 1
        {"KYXA", 1, 5},  // the scenario's
        {"KYXA", 2, 2},
        {"KYXB", 0, 3},  // numbers are the machine's, not a controller's
        {"KYXB", 3, 4},  // the RAID 10
        {"KYXB", 4, 9},  // members keep what their records say but are no disks
        {"KYXB", 5, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(diskNumberOf(c.adapter, c.container), c.number) << c.adapter << " " << c.container;
    for (int n : {1, 2, 3, 4, 5}) EXPECT_EQ(openError(drive(n)), 0) << n;
    for (int n : {0, 6, 9}) EXPECT_EQ(openError(drive(n)), ERROR_FILE_NOT_FOUND) << n;
    // Names that are not a disk number of the form Windows gives.
    for (const char* name : {"\\\\.\\PhysicalDrive01", "\\\\.\\PhysicalDrive", "\\\\.\\PhysicalDrive1x"})
        EXPECT_EQ(openError(name), ERROR_FILE_NOT_FOUND) << name;
    EXPECT_EQ(openError("\\\\?\\physicaldrive5"), 0);

    // Two presented containers with one number are refused.
    EXPECT_THROW(kyxsim::installScenario("controller name=A\ncontainer number=0 diskNumber=2\n"
                                         "controller name=B\ncontainer number=0 diskNumber=2\n"),
                 kyxsim::ScenarioError);
}

TEST_F(Disks, ADiskComesWithItsContainerAndGoesWithIt) {
    KYX_HANDLE rw = kyxsim_test::openAdapter("KYXB", KYX_ACC_READ_WRITE).first;
    ASSERT_NE(rw, nullptr);
    auto create = [&](BYTE target) {
        KYX_PARTITION_SPEC p{};
        p.location.target = target;
        p.start = 1073741824;
        p.length = 268435456;
        DWORD number = 0;
        EXPECT_EQ(KyxCreatePrimaryContainer(rw, &number, 2, "New", 1, &p, 65536, nullptr), KYX_STS_SUCCESS);
        return number;
    };
    auto remove = [&](DWORD number) {
        KYX_CONTAINER_INFO k{};
        k.key.number = number;
        EXPECT_EQ(KyxContainer(rw, &k, KYX_CO_DELETE_UNCONDITIONAL, nullptr), KYX_STS_SUCCESS);
    };
    EXPECT_EQ(openError(drive(6)), ERROR_FILE_NOT_FOUND);
    DWORD first = create(3);
    EXPECT_EQ(diskNumberOf("KYXB", first), 6);
    Answer a = geometry(drive(6));
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(u64(a.bytes, 24), 268435456u);
    EXPECT_EQ(u32(a.bytes, 36), 2u);  // a new disk is uninitialised
    DWORD second = create(0);
    EXPECT_EQ(diskNumberOf("KYXB", second), 7);

    remove(first);
    EXPECT_EQ(openError(drive(6)), ERROR_FILE_NOT_FOUND);  // as Windows answers for a disk that is not there
    EXPECT_EQ(openError(drive(7)), 0);
    DWORD third = create(3);
    EXPECT_EQ(diskNumberOf("KYXB", third), 6);  // the freed number is used again

    // A container of containers: its members stop being disks, it becomes one.
    KYX_CONTAINER_KEY members[2] = {{second, 0, 0}, {third, 0, 0}};
    DWORD outer = 0;
    ASSERT_EQ(KyxCreateSecondaryContainer(rw, &outer, 2, "Outer", 2, members, 65536), KYX_STS_SUCCESS);
    EXPECT_EQ(diskNumberOf("KYXB", outer), 6);
    EXPECT_EQ(openError(drive(7)), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(u64(geometry(drive(6)).bytes, 24), 2 * 268435456u);
    // Deleted again, the members are disks once more, with numbers of their own.
    remove(outer);
    EXPECT_EQ(diskNumberOf("KYXB", second), 6);
    EXPECT_EQ(diskNumberOf("KYXB", third), 7);
}

TEST_F(Disks, TestFaultsAndTheDiskRequest) {
    kyxsim::control("disk adapter=KYXA container=2 diskOpenError=5");
    EXPECT_EQ(openError(drive(2)), ERROR_ACCESS_DENIED);
    kyxsim::control("disk adapter=KYXA container=2 diskOpenError=0 diskBadOffsets=1");
    Answer a = descriptor(drive(2), 16384);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.returned, 40u);
    EXPECT_EQ(u32(a.bytes, 4), 40u);
    for (size_t at : {12, 16, 20, 24}) EXPECT_GE(u32(a.bytes, at), a.returned) << at;

    // What a test gives a container's disk after it was made, and a number of its choosing.
    kyxsim::control("disk adapter=KYXA container=2 diskBadOffsets=0 diskSerial=LATER partitionStyle=gpt "
                    "gptId={00000001-0002-0003-0405-060708090A0B} diskNumber=12");
    EXPECT_EQ(openError(drive(2)), ERROR_FILE_NOT_FOUND);
    Answer d = descriptor(drive(12));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(textAt(d.bytes, u32(d.bytes, 24)), "LATER");
    Answer g = geometry(drive(12));
    EXPECT_EQ(u32(g.bytes, 36), 1u);
    EXPECT_EQ(std::vector<uint8_t>(g.bytes.begin() + 40, g.bytes.begin() + 44), (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(g.bytes[55], 0x0B);

    struct Bad {
        const char* request;
        const char* message;
    } bad[] = {
        {"disk adapter=KYXA container=2 diskNumber=5", "also the disk of container 1"},
        {"disk adapter=KYXA container=8 diskSerial=X", "no container 8"},
        {"disk adapter=KYXC container=0 diskSerial=X", "no container 0 on controller 'KYXC'"},
        {"disk adapter=KYXA container=2 partitionStyle=dos", "'dos' is not mbr, gpt or raw"},
        {"disk adapter=KYXA container=2 gptId=1234", "field gptId: '1234' is not a GUID"},
        {"disk adapter=KYXA container=2 colour=red", "field colour: not a field of 'disk'"},
        {"disk container=2", "field adapter: missing"},
    };
    for (const Bad& b : bad) {
        try {
            kyxsim::control(b.request);
            ADD_FAILURE() << "accepted: " << b.request;
        } catch (const kyxsim::ScenarioError& e) {
            EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << b.request << ": " << e.what();
        }
    }
    EXPECT_EQ(openError(drive(12)), 0);  // a refused request changed nothing
}

}  // namespace
