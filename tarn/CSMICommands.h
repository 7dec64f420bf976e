// Common Storage Management Interface requests: the standard SAS phy information and controller
// configuration, and the maker's vendor codes for its own controller configuration and for reading and
// writing non-volatile memory segments. Offsets are offsets in the command buffer, header included.
#pragma once

#include <cstdint>

#include "tarn/Win32Command.h"

class SASPhy;

// Phy information (code 20), sent at construction.
class CSMIGetPhyInfo : public Win32CSMICommand {
public:
    static constexpr uint32_t kControlCode = 20;
    static constexpr int kBufferSize = 2080;
    static constexpr int kEntryOffset = 32;
    static constexpr int kEntrySize = 64;
    static constexpr int kMaxPhys = 32;

    explicit CSMIGetPhyInfo(int adapterNumber);
    ~CSMIGetPhyInfo() override;

    // The number of phys reported, at most the 32 entries the answer holds; 0 after a failure.
    int getPhyCount() const;
    int getReportedPhyCount() const { return buffer[28]; }
    // A new SASPhy for phy i (the caller owns it), null for i not below the phy count.
    SASPhy* createPhy(int i) const;
    // The attached device type code of an attached device type byte.
    static int attachedDeviceTypeCode(uint8_t byte);
};

// SAS controller configuration (code 2), sent at construction.
class CSMISASCntlrConfig : public Win32CSMICommand {
public:
    static constexpr uint32_t kControlCode = 2;
    static constexpr int kBufferSize = 208;

    explicit CSMISASCntlrConfig(int adapterNumber);
    ~CSMISASCntlrConfig() override;

    uint16_t getMajorRevision() const { return word(162); }
    uint16_t getMinorRevision() const { return word(164); }
    uint16_t getBuildRevision() const { return word(166); }
    uint16_t getReleaseRevision() const { return word(168); }
    uint16_t getBIOSMajorRevision() const { return word(170); }
    uint16_t getBIOSMinorRevision() const { return word(172); }
    uint16_t getBIOSBuildRevision() const { return word(174); }
    uint16_t getBIOSReleaseRevision() const { return word(176); }

private:
    uint16_t word(int offset) const;
};

// The maker's controller configuration (code 0x8001), sent at construction.
class CSMIGetKvntControllerConfig : public Win32CSMICommand {
public:
    static constexpr uint32_t kControlCode = 0x8001;
    static constexpr int kBufferSize = 44;

    explicit CSMIGetKvntControllerConfig(int adapterNumber);
    ~CSMIGetKvntControllerConfig() override;

    // Identity words 0, 2, 4 and 6 (i = 0..3): compared with a flash image's PCI vendor, device,
    // subsystem vendor and subsystem ids.
    uint16_t getIdentityWord(int i) const;
    // Bits 0 and 1 must be clear before flashing.
    uint8_t getFlashState() const { return buffer[36]; }
    uint16_t getFlashManufacturerID() const;
    uint16_t getFlashDeviceID() const;
    // The 16 configuration bytes from offset 28.
    const uint8_t* getConfig() const { return buffer.data() + 28; }
};

// Shared fields of the two segment commands: status (0 = success), segment id, offset and length.
class CSMINVSegmentCommand : public Win32CSMICommand {
public:
    ~CSMINVSegmentCommand() override;
    // The return code is 0 and the segment status is 0.
    bool isOK() const override;
    uint32_t getSegmentStatus() const;
    int getCapacity() const { return capacity; }

protected:
    CSMINVSegmentCommand(int adapterNumber, uint32_t controlCode, int capacity, int overhead);
    // Rebuilds the header and fills segment, offset and length.
    void prepare(uint32_t segment, uint32_t offset, uint32_t length);
    int capacity;
};

class CSMIWriteNVSegment : public CSMINVSegmentCommand {
public:
    static constexpr uint32_t kControlCode = 0x8003;
    static constexpr int kDataOffset = 44;

    CSMIWriteNVSegment(int adapterNumber, int capacity);
    ~CSMIWriteNVSegment() override;
    // A length above the capacity answers -2 without sending.
    Ret write(uint32_t segment, uint32_t offset, uint32_t length, const void* data);
};

class CSMIReadNVSegment : public CSMINVSegmentCommand {
public:
    static constexpr uint32_t kControlCode = 0x8004;
    static constexpr int kDataOffset = 48;

    CSMIReadNVSegment(int adapterNumber, int capacity);
    ~CSMIReadNVSegment() override;
    // A length above the capacity answers -2 without sending; the data read is then at getData().
    Ret read(uint32_t segment, uint32_t offset, uint32_t length);
    const uint8_t* getData() const { return buffer.data() + kDataOffset; }
};
