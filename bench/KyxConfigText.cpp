/*
 * Builds synthetic configuration text by pushing elements and attributes through an ApiXmlWriter
 * into its stream, with no controller involved. Lines adds the indentation, brackets and end tags
 * around the attributes the writer emits, and both append to the same stream, so call order is
 * document order. writeKyxConfig opens the outer elements and calls writeController, which calls
 * writeHardDrive for each drive. The values depend only on loop indexes and constants, so equal
 * arguments give the same sequence of writes. The request text skips Lines and writes its elements
 * as ready-made strings.
 */
#include "bench/KyxConfigText.h"

#include <cstdio>

#include "kyx/core/ApiXmlWriter.h"
#include "storlib/Addr.h"

namespace {

// Element lines as the tree writer lays them out.
class Lines {
public:
    // Holds references to the writer and its stream, so the writer must outlive this object.
    explicit Lines(ApiXmlWriter& writer) : w(writer), out(writer.getStream()) {}

    // Leaves the start tag unfinished and returns the writer so the caller can append attributes.
    // Exactly one of children() or leaf() must follow, before anything else is opened. The stack
    // keeps the element pointer, not a copy, so names must live until close(); string literals do.
    ApiXmlWriter& open(const char* element, const char* typeName) {
        out.writeChars(' ', indent);
        out.writeChar('<');
        out.writeString(element);
        w.writeText("typeName", typeName);
        w.writeText("attachmentType", "none");
        stack[depth++] = element;
        return w;
    }
    // Ends the start tag of an element with children.
    void children() {
        out.writeString(">\n");
        indent += 4;
    }
    // Ends an element without children.
    void leaf() {
        // The indent stays as it is, because only children() raises it.
        out.writeString("/>\n");
        --depth;
    }
    void close() {
        // Both counters drop before they are used: the end tag then lines up with its start tag,
        // and stack[depth] is the element being ended.
        indent -= 4;
        --depth;
        out.writeChars(' ', indent);
        out.writeString("</");
        out.writeString(stack[depth]);
        out.writeString(">\n");
    }

private:
    ApiXmlWriter& w;
    VStream& out;
    int indent = 0;
    int depth = 0;
    // No bounds check guards the 16 entries. The deepest path here uses six: StorLib, System,
    // Controller, Channel, HardDrive, Chunk.
    const char* stack[16] = {};
};

// The counts fit together: 4 channels of 64 drives are 256 drives per controller, and 32 logical
// drives of 8 chunks are 256 chunks. Changing one alone breaks that match.
constexpr int kChannels = 4;
constexpr int kDrivesPerChannel = 64;
constexpr int kLogicalDrives = 32;
constexpr int kChunksPerLogicalDrive = 8;
constexpr uint64_t kDriveBlocks = 1953525168;

void writeHardDrive(Lines& lines, int controller, int channel, int device) {
    char serial[32];
    // Controller 1, channel 2, device 5 gives ZX01020005Q. The serial number tells drives apart
    // across channels and controllers, whereas wwn0 follows the device number alone.
    std::snprintf(serial, sizeof serial, "ZX%02d%02d%04dQ", controller, channel, device);
    ApiXmlWriter& w = lines.open("HardDrive", "KyxHardDrive");
    w.writeUnsigned("channelID", static_cast<uint32_t>(channel));
    w.writeUnsigned("deviceID", static_cast<uint32_t>(device));
    w.writeSigned("deviceType", 0);
    w.writeSigned("interfaceType", 4);
    w.writeUnsigned("scsiID", static_cast<uint32_t>(device));
    w.writeUnsigned("scsiLUN", 0);
    w.writeUnsigned("scsiDeviceType", 0);
    w.writeText("vendor", "ORBITEK");
    // The angle brackets put XML's reserved characters into every drive's attributes, as the
    // ampersand does in the logical drive names.
    w.writeText("model", "OT-4000 SAS 1TB <7200>");
    w.writeText("firmwareLevel", "B2C4");
    w.writeText("serialNumber", serial);
    w.writeText("fruNumber", "");
    w.writeSigned("deviceState", 2);
    w.writeSigned("clusterState", 0);
    w.writeUnsigned("wwn0", 0x5000C500u + static_cast<uint32_t>(device));
    w.writeUnsigned("wwn1", 0x12345678u);
    w.writeText("wwn", "00C5005078563412");
    // Devices 0 and 32 on each of the four channels fall into array 0, which makes eight drives
    // per array, equal to kChunksPerLogicalDrive. The chunk's consumerLogicalID below uses the
    // same formula and must stay in step.
    w.writeUnsigned("arrayID", static_cast<uint32_t>(device % kLogicalDrives));
    w.writeUnsigned64("numBlocks", kDriveBlocks);
    w.writeUnsigned("blockSize", 512);
    w.writeBool("selfTestSupported", true);
    w.writeBool("osPartition", false);
    w.writeSigned("spareType", 0);
    w.writeSigned("cacheMode", 4);
    w.writeBool("smartSupported", true);
    w.writeBool("smartEnabled", true);
    w.writeBool("smartError", false);
    lines.children();
    // c and w are the same writer, so the drive's own attributes must all be written before this
    // call; later ones would land in the chunk.
    ApiXmlWriter& c = lines.open("Chunk", "KyxHardDriveDataChunk");
    c.writeUnsigned("chunkID", 0);
    c.writeUnsigned64("startBlock", 0);
    // 1953525168 - 2048 = 1953523120, the number the request text spells out for its chunks.
    c.writeUnsigned64("numBlocks", kDriveBlocks - 2048);
    c.writeUnsigned("groupNum", 0);
    c.writeSigned("chunkType", 3);
    c.writeSigned("chunkState", 0);
    c.writeUnsigned("channelID", static_cast<uint32_t>(channel));
    c.writeUnsigned("deviceID", static_cast<uint32_t>(device));
    c.writeUnsigned("consumerLogicalID", static_cast<uint32_t>(device % kLogicalDrives));
    lines.leaf();
    lines.close();
}

void writeController(Lines& lines, int controller) {
    ApiXmlWriter& w = lines.open("Controller", "KyxController");
    w.writeUnsigned("controllerID", static_cast<uint32_t>(controller));
    w.writeSigned("controllerType", 9);
    w.writeSigned("controllerStatus", 0);
    w.writeText("vendor", "Kyx");
    w.writeText("model", "Kyx 8-port SAS RAID");
    w.writeText("biosVersion", "5.2-0 [17899]");
    w.writeText("firmwareVersion", "5.2-0 [17899]");
    w.writeText("driverVersion", "1.1-5 [2461]");
    w.writeSigned("physicalSlot", controller + 1);
    w.writeBool("unattended", false);
    w.writeSigned("alarmState", 1);
    w.writeUnsigned("installedMemory", 256);
    w.writeUnsigned("cacheMemory", 224);
    w.writeBool("isClustered", false);
    w.writeSigned("batStatus", 1);
    w.writeBool("batTempWarning", false);
    w.writeBool("batReconditionRequired", true);
    lines.children();
    for (int channel = 0; channel < kChannels; ++channel) {
        ApiXmlWriter& c = lines.open("Channel", "SasChannel");
        c.writeUnsigned("adapterID", static_cast<uint32_t>(controller));
        c.writeUnsigned("channelID", static_cast<uint32_t>(channel));
        c.writeSigned("channelSpeed", 3);
        c.writeBool("isPaused", false);
        c.writeBool("isClustered", false);
        lines.children();
        for (int device = 0; device < kDrivesPerChannel; ++device) writeHardDrive(lines, controller, channel, device);
        lines.close();
    }
    for (int ld = 0; ld < kLogicalDrives; ++ld) {
        char name[32];
        std::snprintf(name, sizeof name, "Volume %d & data", ld);
        ApiXmlWriter& l = lines.open("LogicalDrive", "KyxLogicalDrive");
        l.writeUnsigned("adapterID", static_cast<uint32_t>(controller));
        l.writeUnsigned("arrayID", static_cast<uint32_t>(ld));
        l.writeUnsigned("logicalDriveID", static_cast<uint32_t>(ld));
        l.writeText("logicalName", name);
        l.writeSigned("state", 2);
        l.writeSigned("subState", 0x7FFFFFFF);
        l.writeSigned("raidLevel", 5);
        // Seven drives' worth of data plus one of parity, as RAID 5 over eight chunks has. The
        // product, 13674676176, no longer fits 32 bits.
        l.writeUnsigned64("dataSpace", uint64_t{kDriveBlocks} * (kChunksPerLogicalDrive - 1));
        l.writeUnsigned64("paritySpace", kDriveBlocks);
        l.writeBool("blockedAccess", false);
        l.writeSigned("stripeSize", 256);
        l.writeText("osPartition", "false");
        l.writeSigned("readCacheSetting", 1);
        l.writeSigned("writeCacheSetting", 1);
        l.writeSigned("writeCacheState", 1);
        lines.children();
        for (int k = 0; k < kChunksPerLogicalDrive; ++k) {
            ApiXmlWriter& c = lines.open("Chunk", "KyxLogicalDriveChunk");
            c.writeUnsigned("chunkID", 0);
            c.writeUnsigned64("startBlock", 0);
            c.writeUnsigned64("numBlocks", kDriveBlocks - 2048);
            c.writeUnsigned("groupNum", 0);
            c.writeSigned("chunkType", 0);
            c.writeSigned("chunkState", 0);
            c.writeUnsigned("logicalDriveID", static_cast<uint32_t>(ld));
            lines.leaf();
        }
        lines.close();
    }
    // Arrays are childless siblings that follow the logical drives, and each arrayID equals that
    // of one logical drive.
    for (int array = 0; array < kLogicalDrives; ++array) {
        ApiXmlWriter& a = lines.open("Array", "KyxArray");
        a.writeUnsigned("adapterID", static_cast<uint32_t>(controller));
        a.writeUnsigned("arrayID", static_cast<uint32_t>(array));
        lines.leaf();
    }
    lines.close();
}

}  // namespace

// StorLib and System stay open around the controllers, and the two closes end them innermost
// first. With zero controllers the System element is still written, just without children.
void writeKyxConfig(ApiXmlWriter& writer, int controllers) {
    Lines lines(writer);
    ApiXmlWriter& root = lines.open("StorLib", "KyxStorLib");
    root.writeText("version", "1.95-2");
    lines.children();
    lines.open("System", "KyxSystem");
    lines.children();
    for (int controller = 0; controller < controllers; ++controller) writeController(lines, controller);
    lines.close();
    lines.close();
}

std::string kyxConfigText(int controllers) {
    ApiXmlWriter writer(32768);
    writeKyxConfig(writer, controllers);
    // The string copies the characters while the local writer still exists.
    return std::string(writer.getStream().terminate(), writer.getStream().getLength());
}

// The text must stay at or below 4096 bytes: above that, KyxXmlBench treats it as large and pauses
// the timer around each copy.
std::string kyxRequestAndStatusText() {
    ApiXmlWriter writer(4096);
    VStream& out = writer.getStream();
    // The exec element ends itself, so the parameters and the three chunk elements follow it as
    // siblings, with no common root.
    out.writeString("<exec method=\"createLogicalDrive\" adapterID=\"0\"/>\n<param raidLevel=\"5\" stripeSize=\"256\" "
                    "logicalName=\"data\" readCache=\"1\" writeCache=\"1\"/>\n");
    for (int device = 0; device < 3; ++device) {
        out.writeString("<ChunkSpec channelID=\"0\" deviceID=\"");
        out.writeUnsigned(static_cast<uint64_t>(device));
        out.writeString("\" startBlock=\"0\" numBlocks=\"1953523120\" groupNum=\"0\" chunkType=\"0\"/>\n");
    }
    writer.writeApiResult("KyxCreateContainer(x,x,x,x)", 1);
    writer.writeMisc(3, 0);
    writer.writeBadParam("Must pass in fix variable", 0);
    return std::string(writer.getStream().terminate(), writer.getStream().getLength());
}
