// The readers of device answers over answers cut short, lengths that claim more than was returned, and
// the texts' cleaning rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kyx/ops/KyxDeviceData.h"

namespace {

using namespace kyx;
using Bytes = std::vector<uint8_t>;

// Builds a full 255-byte answer with the serial at byte 36 (at most 8 bytes) and the FRU number at
// byte 114 (at most 12). Longer texts are cut and shorter ones leave zeros behind them.
Bytes inquiryWith(const std::string& serial, const std::string& fru) {
    Bytes b(255, 0);
    std::memcpy(b.data() + 36, serial.data(), std::min<size_t>(serial.size(), 8));
    std::memcpy(b.data() + 114, fru.data(), std::min<size_t>(fru.size(), 12));
    return b;
}

TEST(KyxDeviceData, VekIdentity) {
    struct Case {
        const char* what;
        std::string serial, fru;
        // The length the reader is told, while the buffer itself always holds 255 bytes. A short
        // value thus stands for an answer cut off there.
        size_t returned;
        std::optional<std::string> expectedSerial, expectedFru;
    };
    // A field counts only when all of it was returned: the serial needs 36 + 8 = 44 bytes, the FRU
    // number 114 + 12 = 126. So 43 gives neither, 44 and 125 only the serial. A missing field is
    // nullopt, one with an unacceptable byte an empty string; byte 20 is accepted and byte 19 is
    // not.
    const Case cases[] = {
        {"both", "VK000001", "FRU-VK-00001", 255, "VK000001", "FRU-VK-00001"},
        {"trailing blanks", "VK01    ", "FRU-1       ", 128, "VK01", "FRU-1"},
        {"control byte", std::string("\x13VK00001"), "FRU", 255, "", ""},  // the FRU's zero padding empties it
        {"a byte from 128 up", "VK\xb0" "00001", "FRU-VK-00001", 255, "", "FRU-VK-00001"},
        {"byte 19 and 20", "VK\x14" "00001", "FRU\x13" "VK-00001", 255, "VK\x14" "00001", ""},
        {"serial only", "VK000001", "FRU-VK-00001", 125, "VK000001", std::nullopt},
        {"neither", "VK000001", "FRU-VK-00001", 43, std::nullopt, std::nullopt},
        {"exactly the serial", "VK000001", "FRU-VK-00001", 44, "VK000001", std::nullopt},
    };
    for (const Case& c : cases) {
        const Bytes b = inquiryWith(c.serial, c.fru);
        const VekIdentity id = vekIdentityOf(b.data(), c.returned);
        EXPECT_EQ(id.serialNumber, c.expectedSerial) << c.what;
        EXPECT_EQ(id.fruNumber, c.expectedFru) << c.what;
    }
}

TEST(KyxDeviceData, VpdPages) {
    // A 4-byte header with the length 3 in its last byte, then the three page codes.
    const Bytes pages = {0, 0, 0, 3, 0x00, 0x80, 0x83};
    EXPECT_EQ(vpdPageLength(pages.data(), 4), 3u);
    EXPECT_TRUE(vpdPageListed(pages.data(), pages.size(), 0x80));
    EXPECT_TRUE(vpdPageListed(pages.data(), pages.size(), 0x83));
    EXPECT_FALSE(vpdPageListed(pages.data(), 4, 0x80));  // only the header came back
    EXPECT_FALSE(vpdPageListed(pages.data(), 5, 0x80));
    // The search must stop at the returned length and not at the claimed one.
    const Bytes lying = {0, 0, 0, 200, 0x00};  // claims 200 pages, holds one
    EXPECT_FALSE(vpdPageListed(lying.data(), lying.size(), 0x80));
    // Three bytes do not reach the length byte, so the answer is 0.
    EXPECT_EQ(vpdPageLength(lying.data(), 3), 0u);

    struct Case { const char* what; Bytes page; size_t returned; bool only8; std::string serial; };
    // The claimed length is set apart from the text, so that a row can make the two disagree.
    auto page = [](const std::string& text, uint8_t claimed) {
        Bytes b = {0, 0x80, 0, claimed};
        b.insert(b.end(), text.begin(), text.end());
        return b;
    };
    // The text ends at the smaller of the claimed and the returned length: a claim of 200 with 8
    // bytes returned leaves 8 - 4 = 4 characters, "SN42". Trailing blanks go and leading ones
    // stay, a control byte turns into a question mark, and a zero ends the text.
    const Case cases[] = {
        {"whole", page("3LQ0ABCD1234567890AB", 20), 24, false, "3LQ0ABCD1234567890AB"},
        {"eight of twenty", page("3LQ0ABCD1234567890AB", 20), 24, true, "3LQ0ABCD"},
        {"padded", page("  SN42      ", 12), 16, false, "  SN42"},
        {"control bytes", page("SN\x01" "42\t", 6), 10, false, "SN?42?"},
        {"zero ends it", page(std::string("SN\0" "42", 5), 5), 9, false, "SN"},
        {"claims more than returned", page("SN42", 200), 8, false, "SN42"},
        {"header only", page("", 20), 4, false, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(unitSerialNumberOf(c.page.data(), c.returned, c.only8), c.serial) << c.what;
}

// Page 1 with one type-descriptor header per (type, count, text), the way the enclosure model lays it out.
Bytes configurationPage(const std::vector<std::tuple<uint8_t, uint8_t, std::string>>& types) {
    // The type headers begin after 48 bytes, and byte 10 holds how many there are. Each is 4 bytes
    // followed by its text, so one type named "PSU" makes a page of 55 bytes.
    Bytes p(48, 0);
    p[0] = 1;
    p[10] = uint8_t(types.size());
    for (const auto& [type, count, text] : types) {
        p.push_back(type);
        p.push_back(count);
        p.push_back(0);
        p.push_back(uint8_t(text.size()));
        p.insert(p.end(), text.begin(), text.end());
    }
    return p;
}

// A 68-byte element descriptor with its texts at their offsets.
Bytes descriptor(const std::string& pn, const std::string& sn, const std::string& vendor, const std::string& date,
                 const std::string& type) {
    // Filled with blanks, so texts shorter than their field come out blank-padded.
    Bytes d(68, ' ');
    auto put = [&d](size_t at, const std::string& text, size_t n) {
        std::memcpy(d.data() + at, text.data(), std::min(text.size(), n));
    };
    // The fields follow each other without gaps: 7 + 16 = 23, 23 + 16 = 39, 39 + 12 = 51, 51 + 12
    // = 63, 63 + 5 = 68.
    put(7, pn, 16);
    put(23, sn, 16);
    put(39, vendor, 12);
    put(51, date, 12);
    put(63, type, 5);
    return d;
}

TEST(KyxDeviceData, FruTexts) {
    // Type 2 with two elements, matching the two descriptors put into page 7 below.
    const Bytes page1 = configurationPage({{2, 2, "PSU"}});
    // Page 7: the header, then a group of 8 bytes before its descriptors.
    Bytes page7(8, 0);
    page7[0] = 7;
    const Bytes group = {0, 0, 0, 4, 0, 0, 0, 0};
    page7.insert(page7.end(), group.begin(), group.end());
    const Bytes first = descriptor("PN-1", "SN-1", "VEK", "20240101", "PSU");
    const Bytes second = descriptor("PN-2", "SN-2", "VEK", "20240202", "");  // no type text: no record
    page7.insert(page7.end(), first.begin(), first.end());
    page7.insert(page7.end(), second.begin(), second.end());

    const auto records = fruTextsOf(page1.data(), page1.size(), page7.data(), page7.size());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], (FruTexts{2, 0, "PN-1", "SN-1", "VEK", "20240101", "PSU"}));

    // Cut anywhere, the walk stays inside both pages and gives a prefix of the whole answer.
    for (size_t cut7 = 0; cut7 <= page7.size(); ++cut7) {
        const auto cut = fruTextsOf(page1.data(), page1.size(), page7.data(), cut7);
        EXPECT_LE(cut.size(), 1u) << cut7;
    }
    // The record appears once the type's 4-byte header is complete at 48 + 4 = 52 bytes; the three
    // bytes of its text after that are not needed.
    for (size_t cut1 = 0; cut1 <= page1.size(); ++cut1)
        EXPECT_EQ(fruTextsOf(page1.data(), cut1, page7.data(), page7.size()).size(), cut1 >= 52 ? 1u : 0u) << cut1;
}

TEST(KyxDeviceData, FruTextsOfLyingCounts) {
    // 255 headers and 255 elements each, over pages that hold almost nothing of them.
    Bytes page1 = configurationPage({{2, 255, "X"}});
    // Claims 255 types although only one header follows, so the walk must be bounded by the page's
    // size.
    page1[10] = 255;
    Bytes page7(80, 'A');
    page7[11] = 255;
    const auto records = fruTextsOf(page1.data(), page1.size(), page7.data(), page7.size());
    // The contents are not fixed by this test, only that the false counts yield no more than one
    // record.
    EXPECT_LE(records.size(), 1u);
    // An absent page 1 names no types, so page 7 alone gives no records.
    EXPECT_TRUE(fruTextsOf(nullptr, 0, page7.data(), page7.size()).empty());
}

}  // namespace
