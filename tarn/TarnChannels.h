// The channel classes of a Tarn controller and the factories the tree builder calls by the controller's
// interface type. The factories also fill the controller's device-definition list from its
// physical-device page. A Tarn controller's transfer speed cannot be set: every setter answers -1.
#pragma once

#include <vector>

#include "storlib/Channel.h"

class TarnAdapter;
class QrnAdapterConfigPage;

class TarnSCSIChannel : public SCSIChannel {
public:
    TarnSCSIChannel(Adapter* controller, int channelID, int initiatorID, EnumSpeed speed);
    ~TarnSCSIChannel() override;
    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override { return "TarnSCSIChannel"; }
    Ret setTransferSpeed(EnumSpeed speed) override;
};

class TarnSATAChannel : public SATAChannel {
public:
    TarnSATAChannel(Adapter* controller, int channelID, EnumSpeed speed, int ports);
    ~TarnSATAChannel() override;
    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override { return "TarnSATAChannel"; }
    Ret setTransferSpeed(EnumSpeed speed) override;
};

// SATA drives behind a SAS controller; reports the SATA channel type like its base.
class TarnSataOnSASChannel : public SATAChannel {
public:
    TarnSataOnSASChannel(Adapter* controller, int channelID, EnumSpeed speed, int ports);
    ~TarnSataOnSASChannel() override;
    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override { return "TarnSataOnSASChannel"; }
    Ret setTransferSpeed(EnumSpeed speed) override;
};

class TarnSASChannel : public SASChannel {
public:
    TarnSASChannel(Adapter* controller, int channelID, EnumSpeed speed);
    ~TarnSASChannel() override;
    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override { return "TarnSASChannel"; }
    Ret setTransferSpeed(EnumSpeed speed) override;
};

// The factories: the caller adds the channels they answer to the controller. `entry` is the controller's
// adapter configuration entry.
TarnSCSIChannel* buildTarnSCSIChannel(TarnAdapter& controller, const QrnAdapterConfigPage& entry);
TarnSATAChannel* buildTarnSATAChannel(TarnAdapter& controller, const QrnAdapterConfigPage& entry);
// Without any device the list holds channel 0 with speed 0x7FFFFFFF; it is empty only when the
// physical-device page cannot be read at all.
std::vector<TarnSataOnSASChannel*> buildTarnSataOnSASChannels(TarnAdapter& controller,
                                                              const QrnAdapterConfigPage& entry);
std::vector<TarnSASChannel*> buildTarnSASChannels(TarnAdapter& controller, const QrnAdapterConfigPage& entry);
