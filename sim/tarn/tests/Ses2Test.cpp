/*
 * Exercises a simulated SES-2 enclosure by sending it RECEIVE DIAGNOSTIC and SEND DIAGNOSTIC
 * requests and decoding the returned pages the way a host does. The configuration page comes
 * first, since its type headers tell how to step through the status, descriptor and additional
 * status pages and how to lay out a control page. Control and download pages carry the generation
 * code and are refused if it is stale. Microcode downloads arrive piece by piece, and reading
 * their status page moves the state on, so the number and order of those reads matter.
 */
#include <gtest/gtest.h>

#include <map>

#include "sim/tarn/ses2.h"
#include "sim/tarn/tests/ScsiTestSupport.h"

namespace tarnsim {
namespace {

using namespace tarnsim::test;

// Serves both as the primary subenclosure's logical id and as the address the slot phys are
// attached to.
constexpr uint64_t kExpander = 0x5000EE0000AA0000ull;

// A drive address of 0 means an empty slot: it gets the status code but no phy. The additional
// status page still reports one phy with a zero address for it.
SesElement slot(const std::string& name, uint64_t drive) {
    SesElement e;
    e.descriptor = name;
    if (drive) {
        e.phys.push_back(SesPhy{0, 1, 0, 0x08, drive, kExpander});
    } else {
        e.status[0] = 0x05;  // not installed
    }
    return e;
}

SesTypeGroup group(uint8_t type, uint8_t sub, const std::string& text, std::vector<SesElement> elements) {
    SesTypeGroup g;
    g.elementType = type;
    g.subenclosureId = sub;
    g.text = text;
    g.elements = std::move(elements);
    return g;
}

// A primary subenclosure with four device slots (slot 2 empty), supplies, fans, a sensor, an alarm and the
// enclosure element; a secondary one with two array device slots and its own enclosure element.
Ses2Enclosure twoSubenclosures() {
    // A new enclosure already holds its primary subenclosure as entry 0, so only the secondary one
    // is appended.
    Ses2Enclosure e;
    e.subenclosures[0].logicalId = kExpander;
    SesSubenclosure second;
    second.id = 1;
    second.product = "TKV-208 EXP";
    // The groups are deliberately not sorted by subenclosure: the array slots of subenclosure 1
    // are index 1 here, but their header comes seventh in the pages. Tests that use e.types[i]
    // therefore count differently from those that use page headers.
    e.subenclosures.push_back(second);
    e.types.push_back(group(kSesDevice, 0, "Disk slots",
                            {slot("Slot 0", 0x5000EE0000000010ull), slot("Slot 1", 0x5000EE0000000020ull),
                             slot("Slot 2", 0), slot("Slot 3", 0x5000EE0000000040ull)}));
    e.types.push_back(group(kSesArrayDevice, 1, "Array slots",
                            {slot("Bay A", 0x5000EE0000000050ull), slot("Bay B", 0x5000EE0000000060ull)}));
    e.types.push_back(group(kSesPowerSupply, 0, "Power", {SesElement{}, SesElement{}}));
    e.types.push_back(group(kSesCooling, 0, "", {SesElement{}, SesElement{}}));
    e.types.push_back(group(kSesTemperature, 0, "Temp", {SesElement{}}));
    e.types.push_back(group(kSesAudibleAlarm, 0, "Alarm", {SesElement{}}));
    e.types.push_back(group(kSesEnclosure, 0, "Enclosure", {SesElement{}}));
    e.types.push_back(group(kSesEnclosure, 1, "Expander", {SesElement{}}));
    // Covers a descriptor of length zero in front of longer ones.
    e.types[0].elements[0].descriptor = "";  // an element without descriptor text
    return e;
}

// Yields an empty vector if the page is refused, after recording the failure, so callers that go
// on with at() stop with an exception.
std::vector<uint8_t> readPage(Ses2Enclosure& e, uint8_t code, uint32_t length = 2048) {
    ScsiReply r = ses2Command(e, receiveDiagnostic(code, length).request());
    EXPECT_TRUE(r.ok()) << "page " << int(code);
    return r.data;
}

// The host's view of the configuration page: the type descriptor headers and their texts.
struct Header {
    uint8_t type, count, sub;
    std::string text;
};
// Passes over the enclosure descriptors first, adding up the type header count each one announces,
// then reads all headers in one run and finally the texts, which follow in the same order.
std::vector<Header> parseConfiguration(const std::vector<uint8_t>& p) {
    EXPECT_EQ(p.at(0), 1);
    // The length field leaves out the page's first four bytes.
    EXPECT_EQ(rdBe16(p, 2) + 4, p.size());
    size_t at = 8, total = 0;
    // Byte 1 counts only secondary subenclosures, hence the <= that includes the primary. Each
    // descriptor is its length byte plus 4 bytes long.
    for (int i = 0; i <= p.at(1); ++i) {
        total += p.at(at + 2);
        at += p.at(at + 3) + 4;
    }
    std::vector<Header> headers;
    for (size_t i = 0; i < total; ++i, at += 4) headers.push_back({p.at(at), p.at(at + 1), p.at(at + 2), {}});
    // Goes back to the first header, since the text lengths are in the headers while at now points
    // to the texts.
    size_t hdr = at - 4 * total;
    for (size_t i = 0; i < total; ++i) {
        size_t len = p.at(hdr + 4 * i + 3);
        headers[i].text.assign(p.begin() + at, p.begin() + at + len);
        at += len;
    }
    return headers;
}

// One element as the host's walk of pages 2, 7 and 0x0A builds it.
struct Walked {
    uint8_t type;
    // Reading the word little-endian puts the element's first status byte lowest, so status & 0x0F
    // is its status code.
    uint32_t status;  // little-endian word
    std::string descriptor;
    bool sas = false;
    bool notAllPhys = false;
    std::vector<std::pair<int, std::string>> phys;  // phy id, SAS address text
    std::vector<std::string> attached;              // attached SAS address texts
};

// Moves three cursors in step, one per page: s through status, d through descriptors and x through
// additional status. All start behind an eight-byte page header. Status and descriptor pages have
// an overall entry per type header ahead of its elements, while additional status has entries for
// device and array device slots only.
std::vector<Walked> walk(const std::vector<Header>& headers, const std::vector<uint8_t>& status,
                         const std::vector<uint8_t>& descriptors, const std::vector<uint8_t>& additional) {
    std::vector<Walked> out;
    size_t s = 8, d = 8, x = 8;
    for (const auto& h : headers) {
        // Steps over the overall status element, which the host does not report as an element.
        s += 4;
        // The overall descriptor is skipped by its own text length plus four header bytes.
        d += rdBe16(descriptors, d + 2) + 4;
        // The host reads into a zeroed 2048-byte area, so past the page end it sees zeros.
        if (x + 1 < additional.size() && additional[x + 1] == 2) x += 4;
        for (int i = 0; i < h.count; ++i) {
            Walked w{h.type, rdLe32(status, s), {}, false, false, {}, {}};
            s += 4;
            size_t len = rdBe16(descriptors, d + 2);
            w.descriptor.assign(descriptors.begin() + d + 4, descriptors.begin() + d + 4 + len);
            d += len + 4;
            // Types 1 and 23 are device slot and array device slot. For other types x must stay
            // where it is, or the later slots would be read from the wrong entries.
            if (h.type == 1 || h.type == 23) {
                // The low four bits are the protocol, and 6 stands for SAS.
                if ((additional.at(x) & 0x0F) == 6) {
                    w.sas = true;
                    w.notAllPhys = additional.at(x + 3) & 1;
                    for (int p = 0; p < additional.at(x + 2); ++p) {
                        // Phy descriptors are 28 bytes each behind a four-byte entry header.
                        // Within one, the attached address is at 4, the phy's own address at 12
                        // and its id at 20.
                        size_t desc = x + 4 + 28 * p;
                        w.phys.push_back({additional.at(desc + 20), hex8(additional, desc + 12)});
                        w.attached.push_back(hex8(additional, desc + 4));
                    }
                }
                // The length byte does not count itself or the byte before it. An entry with one
                // phy takes 4 + 28 = 32 bytes and says 30.
                x += additional.at(x + 1) + 2;
            }
            out.push_back(w);
        }
    }
    // If each cursor stops exactly at the end of its page, the three pages agree with the headers
    // on the number and size of entries.
    EXPECT_EQ(s, status.size());
    EXPECT_EQ(d, descriptors.size());
    EXPECT_EQ(x, additional.size());
    return out;
}

TEST(Ses2Enclosure, SupportedAndConfigurationPagesReadAsTheHostParsesThem) {
    Ses2Enclosure e = twoSubenclosures();
    auto supported = readPage(e, 0, 255);
    ASSERT_GE(supported.size(), 4u);
    EXPECT_EQ(supported[0], 0);
    EXPECT_EQ(std::vector<uint8_t>(supported.begin() + 4, supported.begin() + 4 + rdBe16(supported, 2)),
              (std::vector<uint8_t>{0, 1, 2, 7, 0x0A, 0x0E}));

    auto config = readPage(e, 1);
    EXPECT_EQ(config[1], 1);  // one secondary subenclosure
    EXPECT_EQ(rdBe32(config, 4), e.generation);
    auto headers = parseConfiguration(config);
    // Headers of both enclosure descriptors, the primary's first.
    ASSERT_EQ(headers.size(), 8u);
    std::vector<uint8_t> types, subs;
    for (auto& h : headers) types.push_back(h.type), subs.push_back(h.sub);
    // Type 23 was added second but appears after all the primary's types, together with the second
    // enclosure element.
    EXPECT_EQ(types, (std::vector<uint8_t>{1, 2, 3, 4, 6, 14, 23, 14}));
    EXPECT_EQ(subs, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 1, 1}));
    EXPECT_EQ(headers[0].text, "Disk slots");
    EXPECT_EQ(headers[2].text, "");
    EXPECT_EQ(headers[6].text, "Array slots");
    // Product identification of the primary enclosure descriptor (bytes 20-35 of it).
    EXPECT_EQ(std::string(config.begin() + 8 + 20, config.begin() + 8 + 36), "TKV-208 SES-2   ");
}

TEST(Ses2Enclosure, StatusDescriptorAndAdditionalPagesWalkToTheElementsAndTheirPhys) {
    // The second pass removes page 7 from the supported list and checks that the walk still finds
    // the same elements and phys, only without their names.
    for (bool withDescriptors : {true, false}) {
        SCOPED_TRACE(withDescriptors ? "with descriptors" : "page 7 unsupported");
        Ses2Enclosure e = twoSubenclosures();
        if (!withDescriptors) e.supportedPages = {0, 1, 2, 0x0A};
        auto headers = parseConfiguration(readPage(e, 1));
        auto status = readPage(e, 2);
        EXPECT_EQ(status[0], 2);
        EXPECT_EQ(rdBe16(status, 2) + 4, status.size());
        std::vector<uint8_t> descriptors;
        if (withDescriptors) {
            descriptors = readPage(e, 7);
        } else {
            expectRejected(ses2Command(e, receiveDiagnostic(7, 2048).request()), sense::kInvalidFieldInCdb);
            // Stand-in with empty texts so the same walk can run.
            descriptors.assign(8, 0);
            // Each header contributes one overall descriptor and one per element, all four bytes
            // of zero, so walk reads a text length of 0 and advances by 4.
            for (auto& h : headers) descriptors.resize(descriptors.size() + 4 * (1 + h.count), 0);
        }
        auto additional = readPage(e, 0x0A);
        auto elements = walk(headers, status, descriptors, additional);
        // In page order: 4 disk slots, 2 supplies, 2 fans, 1 sensor, 1 alarm, 1 enclosure, then 2
        // array slots and 1 enclosure of the secondary, 14 in all.
        ASSERT_EQ(elements.size(), 4u + 2 + 2 + 1 + 1 + 1 + 2 + 1);

        const Walked& slot1 = elements[1];
        EXPECT_EQ(slot1.type, 1);
        EXPECT_EQ(slot1.status & 0x0F, 1u);
        EXPECT_EQ(slot1.descriptor, withDescriptors ? "Slot 1" : "");
        ASSERT_TRUE(slot1.sas);
        ASSERT_EQ(slot1.phys.size(), 1u);
        EXPECT_EQ(slot1.phys[0].second, "5000EE0000000020");
        EXPECT_EQ(slot1.attached[0], "5000EE0000AA0000");
        EXPECT_EQ(elements[2].status & 0x0F, 5u);  // the empty slot: not installed, one phy without address
        ASSERT_EQ(elements[2].phys.size(), 1u);
        EXPECT_EQ(elements[2].phys[0].second, "0000000000000000");
        // The array device slots of the secondary subenclosure follow the primary's elements.
        const Walked& bayB = elements[12];
        // The primary's elements fill positions 0 to 10, which puts Bay A at 11 and Bay B at 12.
        EXPECT_EQ(bayB.type, 23);
        EXPECT_EQ(bayB.descriptor, withDescriptors ? "Bay B" : "");
        ASSERT_EQ(bayB.phys.size(), 1u);
        EXPECT_EQ(bayB.phys[0].second, "5000EE0000000060");
    }
}

// The control page as the host builds it: zeroed, page code 2, bytes 2-7 copied from the status page, one
// overall and n elements per header.
struct ControlPage {
    std::vector<uint8_t> bytes;
    std::vector<std::pair<uint8_t, size_t>> elements;  // element type and offset, overall elements left out
};
// Lays the page out from the headers and records each element's offset. Status elements have the
// same size and order, so these offsets index the status page as well.
ControlPage controlPage(Ses2Enclosure& e) {
    auto headers = parseConfiguration(readPage(e, 1));
    auto status = readPage(e, 2);
    ControlPage c;
    size_t length = 8;
    // For the usual enclosure this is 8 + 8 * 4 for the overall elements + 14 * 4 for the others =
    // 96 bytes.
    for (auto& h : headers) length += 4 + 4 * h.count;
    c.bytes.assign(length, 0);
    c.bytes[0] = 2;
    // Bytes 2-3 are the page length, valid here because both pages are equally long, and 4-7 are
    // the generation code, which must match or the page is refused.
    std::copy(status.begin() + 2, status.begin() + 8, c.bytes.begin() + 2);
    size_t at = 8;
    for (auto& h : headers) {
        at += 4;
        for (int i = 0; i < h.count; ++i, at += 4) c.elements.push_back({h.type, at});
    }
    return c;
}
// Finds the n-th element of a type, counting from 0 in page order. n is decremented only when the
// type matches, because && stops before it otherwise. If nothing is found, the test is marked as
// failed and 0 is returned.
size_t nth(const ControlPage& c, uint8_t type, int n) {
    for (auto& [t, at] : c.elements)
        if (t == type && n-- == 0) return at;
    ADD_FAILURE() << "no element";
    return 0;
}

TEST(Ses2Enclosure, ControlPageSelectsElementsAndTheStatusPageShowsIt) {
    Ses2Enclosure e = twoSubenclosures();
    ControlPage c = controlPage(e);
    size_t disk3 = nth(c, kSesDevice, 3), bayA = nth(c, kSesArrayDevice, 0), encl = nth(c, kSesEnclosure, 0),
           alarm = nth(c, kSesAudibleAlarm, 0);
    // 0x80 in an element's first byte selects it, and elements without it must be left alone.
    // Slots take the identify request in byte 2, bit 0x02, the enclosure element in byte 1, bit
    // 0x80, and the alarm its tone bits in byte 3.
    c.bytes[disk3] = 0x80, c.bytes[disk3 + 2] = 0x02;
    c.bytes[bayA] = 0x80, c.bytes[bayA + 2] = 0x02;
    c.bytes[encl] = 0x80, c.bytes[encl + 1] = 0x80;
    c.bytes[alarm] = 0x80, c.bytes[alarm + 3] = 0x0F;
    ASSERT_TRUE(ses2Command(e, sendDiagnostic(c.bytes).request()).ok());

    EXPECT_TRUE(e.types[0].elements[3].identify);
    EXPECT_FALSE(e.types[0].elements[0].identify);
    EXPECT_TRUE(e.types[1].elements[0].identify);
    // The primary's enclosure element is index 6 of e.types although its header is the sixth in
    // the pages, index 5.
    EXPECT_TRUE(e.types[6].elements[0].identify);
    ASSERT_EQ(e.types[0].elements[3].controls.size(), 1u);
    // The four control bytes are stored as received, including the select bit.
    EXPECT_EQ(e.types[0].elements[3].controls[0], (std::array<uint8_t, 4>{0x80, 0, 0x02, 0}));
    // An element that was not selected has nothing recorded.
    EXPECT_TRUE(e.types[0].elements[0].controls.empty());

    auto status = readPage(e, 2);
    EXPECT_EQ(status[disk3 + 2] & 0x02, 0x02);
    EXPECT_EQ(status[nth(c, kSesDevice, 0) + 2] & 0x02, 0);
    EXPECT_EQ(status[encl + 1] & 0x80, 0x80);
    EXPECT_EQ(status[alarm + 3] & 0x0F, 0x0F);

    // Switching off: the alarm disabled (mute), the disk's identification off.
    ControlPage off = controlPage(e);
    off.bytes[disk3] = 0x80;
    // The offsets from the first page still hold because the configuration has not changed in
    // between.
    off.bytes[alarm] = 0x80, off.bytes[alarm + 3] = 0x40;
    ASSERT_TRUE(ses2Command(e, sendDiagnostic(off.bytes).request()).ok());
    EXPECT_FALSE(e.types[0].elements[3].identify);
    // Selecting the disk with no request bits clears identify and is recorded as a second control.
    EXPECT_EQ(e.types[0].elements[3].controls.size(), 2u);
    // Comparing the whole byte shows that the tone bits 0x0F are gone as well as that the mute bit
    // is set.
    EXPECT_EQ(readPage(e, 2)[alarm + 3], 0x40);
}

TEST(Ses2Enclosure, MalformedPagesAndRequestsAreRejected) {
    Ses2Enclosure base = twoSubenclosures();
    // Built from a separate enclosure, yet valid for the fresh one of each case because both are
    // set up alike and so share the generation code.
    std::vector<uint8_t> good = controlPage(base).bytes;
    auto changed = [&](auto f) {
        auto b = good;
        f(b);
        return b;
    };
    Call noPageFormat = sendDiagnostic(good);
    noPageFormat.cdb[1] = 0x00;
    Call selfTest = sendDiagnostic(good);
    // 0x14 keeps the page format bit and adds the self-test bit 0x04.
    selfTest.cdb[1] = 0x14;
    Call listBeyondData = sendDiagnostic(good);
    // The CDB still announces the full page, four bytes more than are supplied.
    listBeyondData.dataOut.resize(good.size() - 4);
    Call noPageCode = receiveDiagnostic(1, 2048);
    noPageCode.cdb[1] = 0;
    std::vector<uint8_t> arrayControl(8, 0);
    // The length of 4 fits the eight bytes sent, so the page code alone is the reason for refusal.
    arrayControl[0] = 6;
    arrayControl[3] = 4;

    struct Case {
        const char* name;
        Call call;
        uint8_t asc;
    } cases[] = {
        {"stale generation code", sendDiagnostic(changed([](auto& b) { b[7] ^= 1; })), sense::kInvalidFieldInParameters},
        {"control page one element short",
         sendDiagnostic(changed([](auto& b) {
             // Page and length field shrink together, so the page agrees with itself and only the
             // configuration shows that an element is absent.
             b.resize(b.size() - 4);
             b[3] -= 4;
         })),
         sense::kParameterListLength},
        {"page length beyond the list", sendDiagnostic(changed([](auto& b) { b[3] += 4; })), sense::kParameterListLength},
        {"page the enclosure does not take", sendDiagnostic(arrayControl), sense::kEnclosureServices},
        {"no page format", noPageFormat, sense::kInvalidFieldInCdb},
        {"self-test", selfTest, sense::kInvalidFieldInCdb},
        {"list beyond the data sent", listBeyondData, sense::kInvalidFieldInCdb},
        {"page code not valid", noPageCode, sense::kInvalidFieldInCdb},
        {"page not supported", receiveDiagnostic(5, 2048), sense::kInvalidFieldInCdb},
        {"allocation below the page header", receiveDiagnostic(2, 3), sense::kInvalidFieldInCdb},
        {"allocation beyond the data area", receiveDiagnostic(2, 2048, 1024), sense::kInvalidFieldInCdb},
        {"other opcode", Call{{0x12, 0, 0, 0, 36, 0}, {}, 36}, sense::kInvalidOpcode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets its own enclosure, so a control recorded below could only come from the
        // request just sent.
        Ses2Enclosure e = twoSubenclosures();
        expectRejected(ses2Command(e, c.call.request()), c.asc);
        for (auto& g : e.types)
            for (auto& el : g.elements) EXPECT_TRUE(el.controls.empty());
    }
}

TEST(Ses2Enclosure, ShortAllocationCutsThePageButKeepsItsLength) {
    Ses2Enclosure e = twoSubenclosures();
    const size_t full = readPage(e, 1).size();
    auto cut = readPage(e, 1, 16);
    ASSERT_EQ(cut.size(), 16u);
    // The length field tells the size of the whole page, so a host can learn from a short first
    // read how much to ask for.
    EXPECT_EQ(rdBe16(cut, 2) + 4, full);
}

// The download microcode control page as the host builds it for one piece of an image.
std::vector<uint8_t> downloadPage(uint8_t sub, uint32_t generation, uint32_t offset, uint32_t imageLength,
                                  const std::vector<uint8_t>& piece, uint8_t mode = 7) {
    // Adds the 24-byte header and rounds up to a multiple of four: a piece of 276 bytes gives 300,
    // and one of 10 bytes gives 36 with two bytes of padding.
    size_t v = (piece.size() + 24 + 3) / 4 * 4;
    std::vector<uint8_t> p(v, 0);
    p[0] = 0x0E;
    p[1] = sub;
    p[2] = uint8_t((v - 4) >> 8), p[3] = uint8_t(v - 4);
    // Writes four big-endian words. The last is the piece's true size, so padding at the end of
    // the page is not taken for image data.
    for (int i = 0; i < 4; ++i) {
        p[4 + i] = uint8_t(generation >> (24 - 8 * i));
        p[12 + i] = uint8_t(offset >> (24 - 8 * i));
        p[16 + i] = uint8_t(imageLength >> (24 - 8 * i));
        p[20 + i] = uint8_t(piece.size() >> (24 - 8 * i));
    }
    p[8] = mode;
    p[11] = 1;
    std::copy(piece.begin(), piece.end(), p.begin() + 24);
    return p;
}

// Status and additional status of subenclosure `id` from the download microcode status page.
std::pair<int, int> downloadStatus(Ses2Enclosure& e, uint8_t id = 0) {
    // Each call is a real read of the status page and can advance or clear the state, so calling
    // it twice does not have to give the same answer twice.
    auto p = readPage(e, 0x0E);
    EXPECT_EQ(p.at(0), 0x0E);
    // Descriptors are 16 bytes each from byte 8 on, with the id in byte 1 and the two status bytes
    // behind it. Byte 1 of the page counts the secondary subenclosures only.
    for (int i = 0; i <= p.at(1); ++i)
        if (p.at(8 + 16 * i + 1) == id) return {p.at(8 + 16 * i + 2), p.at(8 + 16 * i + 3)};
    ADD_FAILURE() << "no descriptor for subenclosure " << int(id);
    return {-1, -1};
}

// Fills the image with a reproducible pattern rising by 7 and wrapping at 256: 3, 10, 17, and so
// on up to 255 at index 36, then 6.
std::vector<uint8_t> image(size_t n) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + 3);
    return b;
}

TEST(Ses2Enclosure, DownloadInPiecesRunsTheStateMachine) {
    Ses2Enclosure e = twoSubenclosures();
    const auto img = image(1300);
    EXPECT_EQ(downloadStatus(e).first, kDlIdle);
    std::vector<int> seen;
    for (uint32_t off = 0; off < img.size(); off += 512) {
        // The pieces are 512, 512 and 276 bytes. Taking the smaller end keeps the last one inside
        // the image.
        std::vector<uint8_t> piece(img.begin() + off, img.begin() + std::min<size_t>(off + 512, img.size()));
        ASSERT_TRUE(ses2Command(e, sendDiagnostic(downloadPage(0, e.generation, off, 1300, piece)).request()).ok());
        seen.push_back(downloadStatus(e).first);
    }
    for (int i = 0; i < 3; ++i) seen.push_back(downloadStatus(e).first);
    // In progress, in progress, updating after the last piece, then complete once, then idle again.
    EXPECT_EQ(seen, (std::vector<int>{1, 1, 2, 0x10, 0, 0}));
    const SesDownload& dl = e.subenclosures[0].download;
    // The pieces must have been joined at their offsets without gaps or padding.
    EXPECT_EQ(dl.lastImage, img);
    EXPECT_EQ(dl.segmentOffsets, (std::vector<uint32_t>{0, 512, 1024}));
    EXPECT_EQ(dl.completed, 1u);
    EXPECT_EQ(downloadStatus(e, 1).first, kDlIdle);  // the other subenclosure took no part
}

TEST(Ses2Enclosure, DownloadErrorsAreReportedInTheStatusPage) {
    const auto img = image(1300);
    struct Piece {
        uint32_t offset, length, imageLength;
    };
    // 512 + 512 + 276 = 1300, so the last piece completes the image exactly.
    const std::vector<Piece> whole{{0, 512, 1300}, {512, 512, 1300}, {1024, 276, 1300}};
    struct Case {
        const char* name;
        // The fault's first field is the index of the piece it follows, counted from 0, or empty
        // to strike once the image is whole. The second is the status to report.
        std::optional<SesDownloadFault> fault;
        std::vector<Piece> pieces;
        std::vector<int> statuses;  // after each piece
    } cases[] = {
        {"fault after the second piece", SesDownloadFault{1, 0x80, 0}, whole, {1, 0x80, 0x80}},
        {"fault once the image is in", SesDownloadFault{std::nullopt, 0x82, 0}, whole, {1, 1, 0x82}},
        {"a piece skipped", std::nullopt, {{0, 512, 1300}, {1024, 276, 1300}}, {1, 0x80}},
        {"image length changed", std::nullopt, {{0, 512, 1300}, {512, 512, 1400}}, {1, 0x80}},
        {"piece beyond the image", std::nullopt, {{0, 512, 1300}, {512, 900, 1300}}, {1, 0x80}},
        {"first piece not at offset 0", std::nullopt, {{512, 512, 1300}}, {0x80}},
        {"image larger than the enclosure takes", std::nullopt, {{0, 512, (1u << 20) + 1}}, {0x81}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ses2Enclosure e = twoSubenclosures();
        e.subenclosures[0].download.fault = c.fault;
        std::vector<int> statuses;
        for (const Piece& p : c.pieces) {
            std::vector<uint8_t> piece(p.length, 0x5A);
            // A bad piece does not fail the command. It is accepted as a request, and the error
            // shows only in the status page read next.
            ASSERT_TRUE(ses2Command(e, sendDiagnostic(downloadPage(0, e.generation, p.offset, p.imageLength, piece))
                                           .request())
                            .ok());
            // Errors are read once: a later piece of the discarded download is itself out of order.
            statuses.push_back(downloadStatus(e).first);
        }
        EXPECT_EQ(statuses, c.statuses);
        // The last error has already been read once in the loop, so this read finds the download
        // idle again.
        EXPECT_EQ(downloadStatus(e).first, kDlIdle);
        EXPECT_EQ(e.subenclosures[0].download.completed, 0u);
    }
}

TEST(Ses2Enclosure, MalformedDownloadPagesAreRejected) {
    Ses2Enclosure base = twoSubenclosures();
    const std::vector<uint8_t> piece(100, 1);
    // Starts from a valid page with a complete 100-byte image and applies one change to it.
    auto page = [&](auto f) {
        auto p = downloadPage(0, base.generation, 0, 100, piece);
        f(p);
        return p;
    };
    // Setting byte 23 to 200 claims twice the data the page carries. The last page has a correct
    // length field for its 20 bytes, but a download header needs 24.
    struct Case {
        const char* name;
        std::vector<uint8_t> page;
        uint8_t asc;
    } cases[] = {
        {"unknown subenclosure", page([](auto& p) { p[1] = 7; }), sense::kInvalidFieldInParameters},
        {"stale generation code", page([](auto& p) { p[7] ^= 1; }), sense::kInvalidFieldInParameters},
        {"data length beyond the page", page([](auto& p) { p[23] = 200; }), sense::kInvalidFieldInParameters},
        {"mode without offsets", page([](auto& p) { p[8] = 5; }), sense::kInvalidFieldInParameters},
        {"page shorter than its header", std::vector<uint8_t>{0x0E, 0, 0, 16, 0, 0, 0, 1, 7, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                                                              0},
         sense::kParameterListLength},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ses2Enclosure e = twoSubenclosures();
        expectRejected(ses2Command(e, sendDiagnostic(c.page).request()), c.asc);
        // Unlike the piece errors above, these fail the command itself, so the download state must
        // not have started.
        EXPECT_EQ(e.subenclosures[0].download.status, kDlIdle);
        EXPECT_TRUE(e.subenclosures[0].download.segmentOffsets.empty());
    }
}

// The limits come from one-byte fields. A type header cannot count 256 elements, and an additional
// status entry has length 2 + 28 * phys, which is 254 for 9 phys but 282 for 10. Phys on a fan
// have no place at all, since only slot types get such an entry.
TEST(Ses2Enclosure, ValidateRefusesLayoutsThePagesCannotCarry) {
    struct Case {
        const char* name;
        void (*change)(Ses2Enclosure&);
    } cases[] = {
        {"duplicate subenclosure id", [](Ses2Enclosure& e) { e.subenclosures[1].id = 0; }},
        {"element type of an unknown subenclosure", [](Ses2Enclosure& e) { e.types[0].subenclosureId = 9; }},
        {"too many elements", [](Ses2Enclosure& e) { e.types[2].elements.resize(256); }},
        {"too many phys in a slot", [](Ses2Enclosure& e) { e.types[0].elements[0].phys.resize(10); }},
        {"phys on a fan", [](Ses2Enclosure& e) { e.types[3].elements[0].phys.resize(1); }},
    };
    // The unchanged enclosure must pass first, otherwise the refusals below would prove nothing
    // about the individual changes.
    EXPECT_EQ(validate(twoSubenclosures()), "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ses2Enclosure e = twoSubenclosures();
        c.change(e);
        EXPECT_NE(validate(e), "");
    }
}

}  // namespace
}  // namespace tarnsim
