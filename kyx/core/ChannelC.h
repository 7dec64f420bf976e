// A controller's bus. Every channel class writes a Channel element; the class shows in its typeName.
// A channel owns the devices and enclosures on it.
#pragma once

#include <cstdint>

#include "kyx/core/StorObjectC.h"

class AdapterC;

class ChannelC : public StorObjectC {
public:
    // Places itself among the controller's children after the existing channels (AdapterC::insertChannel).
    ChannelC(AdapterC* controller, uint32_t channelId, int32_t channelSpeed, bool paused, bool clustered);
    // Deletes every device on the channel.
    ~ChannelC() override;

    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
    const char* serializedName() const override { return "Channel"; }
    // adapterID, channelID, channelSpeed, isPaused, isClustered.
    void writeAttributes(AttributeWriter& writer) const override;
    // The channel id; the walk goes on to the controller.
    StorObjectC* addToAddr(Addr& addr) const override;

    AdapterC* getController() const { return controller; }
    uint32_t getChannelId() const { return channelId; }
    int32_t getChannelSpeed() const { return channelSpeed; }
    void setChannelSpeed(int32_t value) { channelSpeed = value; }
    bool isPaused() const { return paused; }
    void setPaused(bool value) { paused = value; }
    bool isClustered() const { return clustered; }
    void setClustered(bool value) { clustered = value; }

private:
    AdapterC* controller;
    uint32_t channelId;
    int32_t channelSpeed;
    bool paused;
    bool clustered;
};

class AtaChannelC : public ChannelC {
public:
    AtaChannelC(AdapterC* controller, uint32_t channelId, int32_t channelSpeed, bool paused, bool clustered);
    ~AtaChannelC() override;
    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
};

class FibreChannelC : public ChannelC {
public:
    FibreChannelC(AdapterC* controller, uint32_t channelId, int32_t channelSpeed, bool paused, bool clustered);
    ~FibreChannelC() override;
    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
};

class SasChannelC : public ChannelC {
public:
    SasChannelC(AdapterC* controller, uint32_t channelId, int32_t channelSpeed, bool paused, bool clustered);
    ~SasChannelC() override;
    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
};

class SataChannelC : public ChannelC {
public:
    SataChannelC(AdapterC* controller, uint32_t channelId, int32_t channelSpeed, bool paused, bool clustered);
    ~SataChannelC() override;
    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
};

class ScsiChannelC : public ChannelC {
public:
    ScsiChannelC(AdapterC* controller, uint32_t channelId, int32_t channelSpeed, uint32_t initiatorId,
                 bool paused, bool clustered);
    ~ScsiChannelC() override;
    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
    // The channel attributes, then initiatorID.
    void writeAttributes(AttributeWriter& writer) const override;

    uint32_t getInitiatorId() const { return initiatorId; }
    void setInitiatorId(uint32_t value) { initiatorId = value; }

private:
    uint32_t initiatorId;
};
