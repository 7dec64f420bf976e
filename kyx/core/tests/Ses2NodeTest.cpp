// The SES-2 enclosure: elements parsed from hand-built diagnostic pages (one enclosure, a device-slot type
// of 4 elements with SAS additional descriptors and a power-supply type of 2), hostile pages whose counts
// and lengths point past their end, pages cut at every length (each copied into a block of exactly that
// size, so the sanitizers report any read beyond), and the three SAS phy record forms.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kyx/core/AdapterC.h"
#include "kyx/core/ChannelC.h"
#include "kyx/core/DeviceInterfaceC.h"
#include "kyx/core/SASPhyC.h"
#include "kyx/core/Ses2EnclosureC.h"
#include "kyx/core/SystemC.h"
#include "kyx/core/ApiXmlWriter.h"
#include "kyx/core/XmlAttributeWriter.h"
#include "storlib/Addr.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Gives a node's attributes as the raw text its writer holds, with the leading space before each
// attribute included. Expected strings in the tests therefore begin with a space.
std::string attributesOf(const Serializable& node) {
    XmlAttributeWriter writer(0);
    node.writeAttributes(writer);
    const VStream& s = writer.getStream();
    // A writer that received nothing may have no text at all, and a std::string cannot be built
    // from null. The length is passed along, so the result does not depend on a terminator.
    return s.getText() == nullptr ? std::string() : std::string(s.getText(), s.getLength());
}

void append(Bytes& to, std::initializer_list<uint8_t> bytes) { to.insert(to.end(), bytes); }
// Adds the characters alone, without a terminator or a length. Where the format needs a length,
// the caller writes it beforehand.
void append(Bytes& to, const std::string& text) { to.insert(to.end(), text.begin(), text.end()); }

// A page: code, a zero byte, the length of what follows the first four bytes, four generation bytes, body.
Bytes page(uint8_t code, const Bytes& body) {
    // The four generation bytes count towards the length, the first four do not. The status body
    // of 32 bytes gives length 36 and a page of 40 bytes, with the body starting at offset 8. The
    // tests below rely on that 8 when they change single bytes.
    const size_t length = 4 + body.size();
    // The length is stored with its high byte first.
    Bytes p = {code, 0, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    append(p, {0, 0, 0, 0});
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

const uint8_t kAddress[8] = {0x50, 0x06, 0x05, 0xB0, 0x00, 0xD6, 0xE3, 0x40};

// A SES phy descriptor (28 bytes): attached address at 4, own address at 12, phy id at 20.
Bytes phy(uint8_t id) {
    Bytes p(28, 0);
    // The attached address becomes A0 to A7, unlike the own address, so a parser that mixed up the
    // two fields would give visibly different text.
    for (int i = 0; i < 8; ++i) p[4 + i] = static_cast<uint8_t>(0xA0 + i);
    std::memcpy(&p[12], kAddress, 8);
    p[20] = id;
    return p;
}

// A SAS additional element status descriptor reporting `reported` phys and holding `present` of them.
Bytes sasDescriptor(uint8_t reported, int present, bool notAllPhys) {
    Bytes d = {0x06, 0, reported, static_cast<uint8_t>(notAllPhys ? 1 : 0)};
    for (int i = 0; i < present; ++i) {
        const Bytes p = phy(static_cast<uint8_t>(i));
        d.insert(d.end(), p.begin(), p.end());
    }
    // The length byte counts what follows the first two bytes. Two phys make 4 + 2 * 28 = 60 bytes
    // and a length of 58. It is one byte wide, which limits a descriptor to nine phys.
    d[1] = static_cast<uint8_t>(d.size() - 2);
    return d;
}

Bytes descriptor(const std::string& text) {
    // Four header bytes with the text length in the last one, so text must stay below 256
    // characters. An empty text still gives a descriptor of 4 bytes.
    Bytes d = {0, 0, 0, static_cast<uint8_t>(text.size())};
    append(d, text);
    return d;
}

struct Pages {
    Bytes p0, p1, p2, p7, p10;

    // The five pages as the enclosure sends them.
    static Pages good() {
        Pages p;
        // Written by hand because this page has no generation bytes: the list of 5 page codes
        // follows the four header bytes directly.
        p.p0 = {0, 0, 0, 5, 1, 2, 7, 10, 0x40};

        Bytes config = {0, 0, 2, 36};  // enclosure descriptor: 2 type headers, 36 more bytes
        // Brings the enclosure descriptor to 40 bytes. The type headers then start at page offsets
        // 48 and 52, and the type text at 56.
        config.resize(config.size() + 36, 0x20);
        append(config, {1, 4, 0, 4});  // device slot, 4 elements, text of 4
        append(config, {2, 2, 0, 0});  // power supply, 2 elements, no text
        // The texts follow after all the type headers, not each after its own header.
        append(config, std::string("Slot"));
        p.p1 = page(1, config);

        // Each type opens with one overall status that yields no element, followed by one status
        // per element. The bytes 01 00 00 80 are expected as 2147483649, which is 0x80000001, so
        // the first byte is the lowest.
        Bytes status = {0, 0, 0, 0, 0x01, 0, 0, 0x80, 0x11, 0, 0, 0, 0x12, 0, 0, 0, 0x13, 0, 0, 0};
        append(status, {0, 0, 0, 0, 0x21, 0, 0, 0, 0x22, 0, 0, 0});
        p.p2 = page(2, status);

        Bytes described;
        // The empty texts are the descriptors of the types as a whole, which precede those of
        // their elements. Eight descriptors thus name six elements.
        for (const char* text : {"", "Slot 0", "Slot 1", "Slot 2", "Slot 3", "", "PSU A", "PSU B"}) {
            const Bytes d = descriptor(text);
            described.insert(described.end(), d.begin(), d.end());
        }
        p.p7 = page(7, described);

        Bytes additional;
        // Four descriptors for the four slots and none for the power supplies. The last has
        // protocol 5 and no phys, which is why Slot 3 is expected without a notAllPhys attribute.
        for (const Bytes& d : {sasDescriptor(2, 2, false), sasDescriptor(4, 4, false), sasDescriptor(1, 1, true),
                               Bytes{0x05, 2, 0, 0}})
            additional.insert(additional.end(), d.begin(), d.end());
        p.p10 = page(10, additional);
        return p;
    }
};

// Page copies of exactly their size, so a read past a page hits the sanitizers.
struct Exact {
    // A size of 0 still allocates one byte, so the view has a real pointer with length 0. The
    // smaller of the two sizes is copied, which keeps the copy inside the source.
    explicit Exact(const Bytes& bytes, size_t size)
        : data(new uint8_t[size == 0 ? 1 : size]), size(size) {
        std::memcpy(data.get(), bytes.data(), std::min(size, bytes.size()));
    }
    // The view does not own the bytes. Moving an Exact moves the pointer and leaves the block in
    // place, so views and references into it stay valid when a vector of them grows or is moved.
    SesPage view() const { return {data.get(), size}; }
    std::unique_ptr<uint8_t[]> data;
    size_t size;
};

struct Shelf {
    Shelf()
        : controller(new AdapterC(&system, 0, 0, 0, "", "", "", 0, false)),
          channel(new SasChannelC(controller, 0, 0, false, false)),
          enclosure(new Ses2EnclosureC(channel, new SasDeviceInterfaceC(0, 9, 0, 13), "VEN", "MOD", "FW", "SN",
                                       "FRU")) {}

    // The earlier pages go only after the parse has replaced the elements that refer into them.
    void parse(const Pages& p) {
        std::vector<Exact> fresh;
        for (const Bytes* bytes : {&p.p0, &p.p1, &p.p2, &p.p7, &p.p10}) fresh.emplace_back(*bytes, bytes->size());
        enclosure->parseSesPages(fresh[0].view(), fresh[1].view(), fresh[2].view(), fresh[3].view(),
                                 fresh[4].view());
        keep = std::move(fresh);
    }

    // A child of another type would appear as null here, and the callers use the entries without a
    // test.
    std::vector<Ses2ElementC*> elements() const {
        std::vector<Ses2ElementC*> list;
        for (StorObjectC* child : enclosure->getChildList()) list.push_back(dynamic_cast<Ses2ElementC*>(child));
        return list;
    }

    std::vector<size_t> physPerElement() const {
        std::vector<size_t> counts;
        for (Ses2ElementC* e : elements()) counts.push_back(e->getChildCount());
        return counts;
    }

    std::vector<Exact> keep;  // the elements refer into the pages: they outlive the enclosure
    // Members are destroyed in reverse order, so standing after keep makes the system go first,
    // while the pages are still there. It also has to precede the pointers below, whose
    // initializers use it.
    SystemC system{nullptr};
    AdapterC* controller;
    ChannelC* channel;
    Ses2EnclosureC* enclosure;
};

TEST(Ses2Enclosure, SixElementsFromTheFivePages) {
    Shelf s;
    s.parse(Pages::good());
    // Page 0 also lists code 0x40, which is not expected among the supported pages.
    EXPECT_EQ(s.enclosure->getSupportedPages(), (std::vector<uint8_t>{1, 2, 7, 10}));
    ASSERT_EQ(s.enclosure->getTypeRecords().size(), 2u);
    // The text lies inside the page without a terminator, so it is read by its length.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.enclosure->getTypeRecords()[0]->text),
                          s.enclosure->getTypeRecords()[0]->textLength),
              "Slot");
    const std::vector<Ses2ElementC*> elements = s.elements();
    ASSERT_EQ(elements.size(), 6u);
    // The second slot's descriptor holds four phys, yet two children are expected for it.
    EXPECT_EQ(s.physPerElement(), (std::vector<size_t>{2, 2, 1, 0, 0, 0}));

    const std::vector<std::string> expected = {
        " typeName=\"SESElement\" attachmentType=\"none\" elementType=\"1\" status=\"2147483649\""
        " descriptor=\"Slot 0\" protocolIdentifier=\"6\" notAllPhys=\"0\"",
        " typeName=\"SESElement\" attachmentType=\"none\" elementType=\"1\" status=\"17\" descriptor=\"Slot 1\""
        " protocolIdentifier=\"6\" notAllPhys=\"0\"",
        " typeName=\"SESElement\" attachmentType=\"none\" elementType=\"1\" status=\"18\" descriptor=\"Slot 2\""
        " protocolIdentifier=\"6\" notAllPhys=\"1\"",
        " typeName=\"SESElement\" attachmentType=\"none\" elementType=\"1\" status=\"19\" descriptor=\"Slot 3\""
        " protocolIdentifier=\"5\"",
        " typeName=\"SESElement\" attachmentType=\"none\" elementType=\"2\" status=\"33\" descriptor=\"PSU A\"",
        " typeName=\"SESElement\" attachmentType=\"none\" elementType=\"2\" status=\"34\" descriptor=\"PSU B\"",
    };
    for (size_t i = 0; i < elements.size(); ++i) EXPECT_EQ(attributesOf(*elements[i]), expected[i]) << i;

    // The phys of a slot: SES form, address text of the bytes in order.
    EXPECT_EQ(attributesOf(*elements[0]->getChildList()[1]),
              " typeName=\"SASPhy\" attachmentType=\"none\" phyID=\"1\" SASaddress=\"500605B000D6E340\""
              " initiatorProtocols=\"0\" targetProtocols=\"0\" attachedPhyID=\"0\""
              " attachedSASaddress=\"A0A1A2A3A4A5A6A7\" attachedInitiatorProtocols=\"0\""
              " attachedTargetProtocols=\"0\" attachedDeviceType=\"0\" negPhyLinkRate=\"0\""
              " progMinPhyLinkRate=\"0\" progMaxPhyLinkRate=\"0\" hwMinPhyLinkRate=\"9\" hwMaxPhyLinkRate=\"9\""
              " phyChangeCount=\"0\" virtualPhy=\"false\" pathTimeout=\"0\" routingType=\"0\"");
    EXPECT_EQ(elements[0]->getChildList()[0]->getParent(), elements[0]);

    // A linked device adds its ids.
    auto* drive = new HardDriveC(s.channel, new SasDeviceInterfaceC(0, 4, 0, 0), 10, nullptr, "", "", "", 0, "", "",
                                 1, 0);
    elements[1]->setDevice(drive);
    EXPECT_EQ(attributesOf(*elements[1]), expected[1] + " deviceID=\"4\" channelID=\"0\"");
    EXPECT_STREQ(s.enclosure->serializedName(), "SESEnclosureDevice");
    EXPECT_TRUE(s.enclosure->isInstanceOf("Enclosure"));
    EXPECT_STREQ(elements[0]->serializedName(), "SESElement");

    // A second parse replaces the elements.
    s.parse(Pages::good());
    // Six and not twelve shows that the first elements are gone. The pointers in the earlier list
    // belong to the first parse, so a new list is fetched.
    EXPECT_EQ(s.elements().size(), 6u);
}

TEST(Ses2Enclosure, PagesThatDoNotPassTheCodeTestMakeNothing) {
    // Each case spoils one page and leaves the other four good. A single unusable page among the
    // five is enough for no element to be made.
    const std::vector<std::pair<const char*, std::function<void(Pages&)>>> cases = {
        {"page 10 answered as 11", [](Pages& p) { p.p10[0] = 11; }},
        {"page 2 missing", [](Pages& p) { p.p2.clear(); }},
        {"page 0 with code 1", [](Pages& p) { p.p0[0] = 1; }},
    };
    for (const auto& [what, spoil] : cases) {
        SCOPED_TRACE(what);
        Shelf s;
        Pages pages = Pages::good();
        spoil(pages);
        s.parse(pages);
        EXPECT_EQ(s.enclosure->getChildCount(), 0u);
    }
}

TEST(Ses2Enclosure, HostileCountsAndLengthsStopAtTheLimit) {
    struct Case {
        const char* what;
        std::function<void(Pages&)> spoil;
        std::vector<size_t> phys;  // per element made
    };
    // Offsets are written as sums: 8 for the page header, 40 for the enclosure descriptor, then
    // the parts passed over. Some cases change a stored length and leave the buffer whole, others
    // cut the buffer and leave the length. Damage in page 10 costs phys but not elements. With 255
    // slots claimed, page 2 has eight statuses, and without the overall one seven elements remain.
    const std::vector<Case> cases = {
        {"enclosure descriptor longer than the page", [](Pages& p) { p.p1[11] = 255; }, {}},
        {"secondary enclosures past the end", [](Pages& p) { p.p1[1] = 200; }, {}},
        {"page 1 cut inside the second type header", [](Pages& p) { p.p1.resize(8 + 40 + 6); }, {2, 2, 1, 0}},
        {"page 2 length ends after two slot statuses",
         [](Pages& p) {
             // 4 generation bytes, 4 for the overall status and two statuses of 4 make 16. The
             // buffer still holds the later statuses, so the length in the page has to stop the
             // walk.
             p.p2[3] = 4 + 4 + 2 * 4;
         },
         {2, 2}},
        {"page 7 buffer ends inside the third slot descriptor", [](Pages& p) { p.p7.resize(8 + 4 + 10 + 10 + 5); },
         {2, 2}},
        {"descriptor length past the end of page 7", [](Pages& p) { p.p7[8 + 4 + 10 + 2] = 0x7F; }, {2}},
        {"second additional descriptor longer than page 10", [](Pages& p) { p.p10[8 + 60 + 1] = 250; },
         {2, 0, 0, 0, 0, 0}},
        {"first additional descriptor reports 4 phys and holds one",
         [](Pages& p) {
             p.p10[8 + 2] = 4;
             // 30 is 4 + 28 - 2, the length of a descriptor with exactly one phy, while the count
             // byte claims four.
             p.p10[8 + 1] = 30;  // the walk then reads on inside the old second phy
         },
         {1, 0, 0, 0, 0, 0}},
        {"page 10 buffer shorter than its length", [](Pages& p) { p.p10.resize(40); }, {0, 0, 0, 0, 0, 0}},
        {"slot type claims 255 elements", [](Pages& p) { p.p1[8 + 40 + 1] = 255; }, {2, 2, 1, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Shelf s;
        Pages pages = Pages::good();
        c.spoil(pages);
        s.parse(pages);
        EXPECT_EQ(s.physPerElement(), c.phys);
        for (Ses2ElementC* e : s.elements()) EXPECT_FALSE(attributesOf(*e).empty());
    }
}

// Every page cut at every length, one at a time: no read outside the cut page (the sanitizers watch), and
// never more elements than the whole pages give.
TEST(Ses2Enclosure, PagesCutAnywhere) {
    const Pages good = Pages::good();
    for (int which = 0; which < 5; ++which) {
        const Bytes* pages[] = {&good.p0, &good.p1, &good.p2, &good.p7, &good.p10};
        // The bound is inclusive, so the last round of each page runs with all five pages whole.
        for (size_t size = 0; size <= pages[which]->size(); ++size) {
            SCOPED_TRACE(testing::Message() << "page " << which << " cut to " << size);
            Shelf s;
            std::vector<Exact> exact;
            for (int i = 0; i < 5; ++i) exact.emplace_back(*pages[i], i == which ? size : pages[i]->size());
            // Calls the parser directly because Shelf::parse copies each page at its full size.
            s.enclosure->parseSesPages(exact[0].view(), exact[1].view(), exact[2].view(), exact[3].view(),
                                       exact[4].view());
            EXPECT_LE(s.enclosure->getChildCount(), 6u);
            ApiXmlWriter writer(0);
            // Writing the tree makes the elements read their page data again after the parse, so
            // references past the cut would show here too.
            s.enclosure->writeTree(writer, 1, 0);
            // The local vector would be destroyed before the shelf. Moving it into keep lets the
            // pages live as long as the elements.
            s.keep = std::move(exact);
        }
    }
}

TEST(SASPhy, ThreeRecordForms) {
    Bytes record(64);
    // Each byte holds its own offset, so an expected value tells where it was read: phyID 20 comes
    // from byte 20, and an address 0C0D0E0F10111213 from bytes 12 to 19.
    for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i);
    // Fields narrower than a byte need distinct halves. In the disk form 0xA5 gives link rate 5
    // from the low four bits and device type 2 from the three bits above.
    record[4] = 0xA5;
    record[5] = 0xA5;
    // For the disk form 0x9B splits into programmed minimum 9 and hardware minimum 11, and 0x8A
    // into the maxima 8 and 10. The controller form reads byte 32 whole, as change count 155.
    record[32] = 0x9B;
    record[33] = 0x8A;
    struct Case {
        SASPhyC::Form form;
        size_t size;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {SASPhyC::Form::ControllerPhy, 64,
         " typeName=\"SASPhy\" attachmentType=\"none\" phyID=\"20\" SASaddress=\"0C0D0E0F10111213\""
         " initiatorProtocols=\"2\" targetProtocols=\"3\" attachedPhyID=\"56\" attachedSASaddress=\"3031323334353637\""
         " attachedInitiatorProtocols=\"38\" attachedTargetProtocols=\"39\" attachedDeviceType=\"36\""
         " negPhyLinkRate=\"29\" progMinPhyLinkRate=\"8\" progMaxPhyLinkRate=\"9\" hwMinPhyLinkRate=\"30\""
         " hwMaxPhyLinkRate=\"31\" phyChangeCount=\"155\" virtualPhy=\"false\" pathTimeout=\"0\" routingType=\"0\""},
        {SASPhyC::Form::DiskPhy, 64,
         " typeName=\"SASPhy\" attachmentType=\"none\" phyID=\"1\" SASaddress=\"08090A0B0C0D0E0F\""
         " initiatorProtocols=\"0\" targetProtocols=\"0\" attachedPhyID=\"24\" attachedSASaddress=\"1011121314151617\""
         " attachedInitiatorProtocols=\"6\" attachedTargetProtocols=\"7\" attachedDeviceType=\"2\""
         " negPhyLinkRate=\"5\" progMinPhyLinkRate=\"9\" progMaxPhyLinkRate=\"8\" hwMinPhyLinkRate=\"11\""
         " hwMaxPhyLinkRate=\"10\" phyChangeCount=\"0\" virtualPhy=\"false\" pathTimeout=\"0\" routingType=\"0\""},
        {SASPhyC::Form::SesPhy, 28,
         " typeName=\"SASPhy\" attachmentType=\"none\" phyID=\"20\" SASaddress=\"0C0D0E0F10111213\""
         " initiatorProtocols=\"0\" targetProtocols=\"0\" attachedPhyID=\"0\" attachedSASaddress=\"A5A5060708090A0B\""
         " attachedInitiatorProtocols=\"0\" attachedTargetProtocols=\"0\" attachedDeviceType=\"0\""
         " negPhyLinkRate=\"0\" progMinPhyLinkRate=\"0\" progMaxPhyLinkRate=\"0\" hwMinPhyLinkRate=\"9\""
         " hwMaxPhyLinkRate=\"9\" phyChangeCount=\"0\" virtualPhy=\"false\" pathTimeout=\"0\" routingType=\"0\""},
        // A record shorter than its form reads 0 for what is missing.
        {SASPhyC::Form::DiskPhy, 12,
         " typeName=\"SASPhy\" attachmentType=\"none\" phyID=\"1\" SASaddress=\"08090A0B00000000\""
         " initiatorProtocols=\"0\" targetProtocols=\"0\" attachedPhyID=\"0\" attachedSASaddress=\"0000000000000000\""
         " attachedInitiatorProtocols=\"6\" attachedTargetProtocols=\"7\" attachedDeviceType=\"2\""
         " negPhyLinkRate=\"5\" progMinPhyLinkRate=\"0\" progMaxPhyLinkRate=\"0\" hwMinPhyLinkRate=\"0\""
         " hwMaxPhyLinkRate=\"0\" phyChangeCount=\"0\" virtualPhy=\"false\" pathTimeout=\"0\" routingType=\"0\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.form));
        // The copy ends at the case's size. With 12 bytes the disk address keeps 08090A0B from
        // offsets 8 to 11, and its other half reads as zeros.
        Exact exact(record, c.size);
        SASPhyC phy(c.form, exact.data.get(), c.size);
        EXPECT_EQ(attributesOf(phy), c.expected);
        Addr addr;
        phy.computeAddr(addr);
        // This phy was built on its own, without a parent, and the address is expected to stay as
        // default constructed.
        EXPECT_EQ(addr, Addr());
    }
    // Sixteen hex digits for eight bytes, plus the terminator.
    char text[17];
    SASPhyC::addressText(kAddress, text);
    EXPECT_STREQ(text, "500605B000D6E340");
}

}  // namespace
