// The channel factories: the channels of a controller by its interface type, and the controller's
// device-definition records from its physical-device page.
#include <map>
#include <memory>

#include "storlib/Debug.h"
#include "tarn/QrnPages.h"
#include "tarn/TarnAdapter.h"
#include "tarn/TarnChannels.h"

namespace {

constexpr EnumSpeed kSpeedUnset = EnumSpeed(0x7FFFFFFF);
// Records of the long layout per physical-device page.
constexpr int kLongRecordsPerPage = 32;
// Channels a SAS controller's records can name.
constexpr int kMaxSASChannels = 8;
// The page index is one CDB byte.
constexpr int kMaxPageIndex = 255;

LDPath channelPath(const TarnAdapter& controller, const QrnAdapterConfigPage& entry) {
    return extendLDPath(controller.getLDPath(), entry.getLDPath());
}

// A physical-device page that did not answer: the devices it lists, and the simple volumes on them, are
// not in the tree.
void noteUnreadPage(TarnAdapter& controller, const QrnAdapterPhysDevicePage& page, int index) {
    controller.addUnreadPart(
        {UnreadPart::kDevicePage, Addr(static_cast<uint32_t>(controller.getAdapterID())), page.getResult(), index});
}

// Appends the short-layout records of page 0 to the controller's list; false when the page did not answer.
bool addShortRecords(TarnAdapter& controller, const QrnAdapterConfigPage& entry) {
    QrnAdapterPhysDevicePage page(controller.getAdapterID(), channelPath(controller, entry), 0);
    if (!page.isOK()) {
        noteUnreadPage(controller, page, 0);
        return false;
    }
    for (int i = 0; i < page.getCount(); ++i) {
        QrnDeviceDef def;
        if (page.getEntry(i, def)) controller.addDeviceDef(def);
    }
    return true;
}

// The SAS and SATA-behind-SAS sequence: reads every page of long-layout records, keeps each record and
// creates each channel 0-7 the records name, in order of channel number.
template <typename ChannelT, typename MakeFn>
std::vector<ChannelT*> buildSASFamily(TarnAdapter& controller, const QrnAdapterConfigPage& entry, MakeFn make) {
    controller.setLimit(LIMIT_MAX_ID, 15);
    std::vector<ChannelT*> result;
    std::map<int, ChannelT*> channels;
    const LDPath path = channelPath(controller, entry);

    auto first = std::make_unique<QrnAdapterPhysDevicePage>(controller.getAdapterID(), path, 0);
    if (!first->isOK()) {
        noteUnreadPage(controller, *first, 0);
        return result;
    }
    const int n = first->getCount();
    const int pages = (n + kLongRecordsPerPage - 1) / kLongRecordsPerPage;
    int remaining = n;
    std::unique_ptr<QrnAdapterPhysDevicePage> page = std::move(first);
    for (int k = 0; k < pages && k <= kMaxPageIndex; ++k) {
        if (k > 0) {
            page = std::make_unique<QrnAdapterPhysDevicePage>(controller.getAdapterID(), path, k);
            if (!page->isOK()) {
                noteUnreadPage(controller, *page, k);
                break;
            }
        }
        for (int i = 0; i < kLongRecordsPerPage && remaining > 0; ++i, --remaining) {
            QrnDeviceDef def;
            if (!page->getEntry32(i, def)) continue;
            controller.addDeviceDef(def);
            const int c = static_cast<int>(def.getChannel());
            if (c < kMaxSASChannels && channels.find(c) == channels.end()) channels[c] = make(c);
        }
    }
    for (auto& [number, channel] : channels) result.push_back(channel);
    if (result.empty()) result.push_back(make(-1));
    return result;
}

EnumSpeed sasFamilySpeed(uint32_t code, int zero, int one) {
    if (code == 0) return EnumSpeed(zero);
    if (code == 1) return EnumSpeed(one);
    return kSpeedUnset;
}

}  // namespace

TarnSCSIChannel* buildTarnSCSIChannel(TarnAdapter& controller, const QrnAdapterConfigPage& entry) {
    EnumSpeed speed = EnumSpeed(6);  // Ultra160
    if (entry.getWord100() == 5) {
        controller.setFeature(featUltra320Scsi, 1);
        speed = EnumSpeed(7);
    }
    controller.setFeature(featUltra160Scsi, 1);
    trace(kDebugBuilder, "new TarnSCSIChannel\n");
    auto* channel = new TarnSCSIChannel(&controller, 0, 7, speed);
    addShortRecords(controller, entry);
    return channel;
}

TarnSATAChannel* buildTarnSATAChannel(TarnAdapter& controller, const QrnAdapterConfigPage& entry) {
    trace(kDebugBuilder, "new TarnSATAChannel\n");
    auto* channel = new TarnSATAChannel(&controller, 0, EnumSpeed(300), entry.getByte81());
    if (addShortRecords(controller, entry)) controller.setLimit(LIMIT_MAX_ID, static_cast<int>(entry.getWord88()) - 1);
    return channel;
}

std::vector<TarnSataOnSASChannel*> buildTarnSataOnSASChannels(TarnAdapter& controller,
                                                              const QrnAdapterConfigPage& entry) {
    const EnumSpeed speed = sasFamilySpeed(entry.getWord100(), 300, 301);
    return buildSASFamily<TarnSataOnSASChannel>(controller, entry, [&](int c) {
        trace(kDebugBuilder, "new TarnSataOnSASChannel\n");
        // -1: the stand-in channel of a controller without devices.
        return c < 0 ? new TarnSataOnSASChannel(&controller, 0, kSpeedUnset, 4)
                     : new TarnSataOnSASChannel(&controller, c, speed, 4);
    });
}

std::vector<TarnSASChannel*> buildTarnSASChannels(TarnAdapter& controller, const QrnAdapterConfigPage& entry) {
    const EnumSpeed speed = sasFamilySpeed(entry.getWord100(), 400, 401);
    return buildSASFamily<TarnSASChannel>(controller, entry, [&](int c) {
        trace(kDebugBuilder, "new TarnSASChannel\n");
        return c < 0 ? new TarnSASChannel(&controller, 0, kSpeedUnset) : new TarnSASChannel(&controller, c, speed);
    });
}
