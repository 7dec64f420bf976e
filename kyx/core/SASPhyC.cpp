/*
 * Turns one phy record, in any of three layouts, into the attributes of a SASPhy element. The
 * constructor picks the byte offsets by form and copies the values out through Record, so the
 * object keeps no pointer to the record afterwards. A field its form does not set keeps the zero
 * default of the class, and writeAttributes writes it all the same.
 */
#include "kyx/core/SASPhyC.h"

#include "kyx/core/AttributeWriter.h"
#include "storlib/Debug.h"

namespace {

// The record's bytes, reading 0 past its end.
struct Record {
    const uint8_t* bytes;
    size_t size;

    uint8_t at(size_t offset) const { return bytes != nullptr && offset < size ? bytes[offset] : 0; }
    // Goes through a local copy because addressText reads eight bytes unchecked. A cut or missing
    // address is filled up with 0 bytes and still gives 16 digits.
    void address(size_t offset, char* out) const {
        uint8_t raw[8];
        for (size_t i = 0; i < 8; ++i) raw[i] = at(offset + i);
        SASPhyC::addressText(raw, out);
    }
};

}  // namespace

SASPhyC::SASPhyC(Form form, const uint8_t* record, size_t size) {
    traceConstruct("SASPhyC");
    const Record r{record, size};
    switch (form) {
        case Form::ControllerPhy:
            phyId = r.at(20);
            r.address(12, sasAddress);
            initiatorProtocols = r.at(2);
            targetProtocols = r.at(3);
            attachedPhyId = r.at(56);
            r.address(48, attachedSasAddress);
            attachedInitiatorProtocols = r.at(38);
            attachedTargetProtocols = r.at(39);
            attachedDeviceType = r.at(36);
            negotiatedLinkRate = r.at(29);
            // The programmed rates are constants in this form; the negotiated and hardware rates
            // come from bytes 29 to 31.
            programmedMinLinkRate = 8;
            programmedMaxLinkRate = 9;
            hardwareMinLinkRate = r.at(30);
            hardwareMaxLinkRate = r.at(31);
            phyChangeCount = r.at(32);
            break;
        case Form::DiskPhy:
            phyId = r.at(1);
            r.address(8, sasAddress);
            attachedPhyId = r.at(24);
            r.address(16, attachedSasAddress);
            attachedInitiatorProtocols = r.at(6);
            attachedTargetProtocols = r.at(7);
            // Bits 4 to 6 only; the top bit is masked off, so 0x9A gives 1.
            attachedDeviceType = (r.at(4) >> 4) & 0x7;
            negotiatedLinkRate = r.at(5) & 0xF;
            // Bytes 32 and 33 each hold two rates: 0x8A in byte 32 gives a programmed minimum of 8
            // and a hardware minimum of 10.
            programmedMinLinkRate = r.at(32) >> 4;
            programmedMaxLinkRate = r.at(33) >> 4;
            hardwareMinLinkRate = r.at(32) & 0xF;
            hardwareMaxLinkRate = r.at(33) & 0xF;
            break;
        case Form::SesPhy:
            phyId = r.at(20);
            r.address(12, sasAddress);
            // Here the attached address (bytes 4 to 11) lies before the phy's own (bytes 12 to
            // 19).
            r.address(4, attachedSasAddress);
            hardwareMinLinkRate = 9;
            hardwareMaxLinkRate = 9;
            break;
    }
}

SASPhyC::~SASPhyC() { traceDestruct("SASPhyC"); }

bool SASPhyC::isInstanceOf(const char* name) const {
    return sameName(name, "SASPhy") || StorObjectC::isInstanceOf(name);
}

const char* SASPhyC::typeName() const { return "SASPhy"; }

void SASPhyC::addressText(const uint8_t* bytes, char* out) {
    static const char digits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < 8; ++i) {
        // A byte of 0x5A at index 1 puts "5" at out[2] and "A" at out[3].
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0xF];
    }
    out[16] = '\0';
}

void SASPhyC::writeAttributes(AttributeWriter& writer) const {
    StorObjectC::writeAttributes(writer);
    writer.writeUnsigned64("phyID", phyId);
    writer.writeText("SASaddress", sasAddress);
    writer.writeUnsigned64("initiatorProtocols", initiatorProtocols);
    writer.writeUnsigned64("targetProtocols", targetProtocols);
    writer.writeUnsigned64("attachedPhyID", attachedPhyId);
    writer.writeText("attachedSASaddress", attachedSasAddress);
    writer.writeUnsigned64("attachedInitiatorProtocols", attachedInitiatorProtocols);
    writer.writeUnsigned64("attachedTargetProtocols", attachedTargetProtocols);
    writer.writeSigned64("attachedDeviceType", attachedDeviceType);
    writer.writeSigned64("negPhyLinkRate", negotiatedLinkRate);
    writer.writeSigned64("progMinPhyLinkRate", programmedMinLinkRate);
    writer.writeSigned64("progMaxPhyLinkRate", programmedMaxLinkRate);
    writer.writeSigned64("hwMinPhyLinkRate", hardwareMinLinkRate);
    writer.writeSigned64("hwMaxPhyLinkRate", hardwareMaxLinkRate);
    writer.writeUnsigned64("phyChangeCount", phyChangeCount);
    writer.writeBool("virtualPhy", virtualPhy);
    writer.writeUnsigned64("pathTimeout", pathTimeout);
    writer.writeSigned64("routingType", routingType);
}
