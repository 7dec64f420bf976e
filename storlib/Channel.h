// Channels: the buses of a controller (parallel SCSI, SATA, SAS).
#pragma once

#include "storlib/Enums.h"
#include "storlib/RaidObject.h"
#include "storlib/Ret.h"

// A forward declaration is enough, since this header only stores and passes pointers to Adapter.
class Adapter;

// The controller is borrowed: the destructor does not delete it, and copies share the pointer.
// Matching against an Addr reads the adapter's id through it, so a non-null controller must still
// exist at that point.
class Channel : public RaidObject {
public:
    Channel();
    Channel(Adapter* controller, int channelID);
    Channel(const Channel& other) = default;
    Channel& operator=(const Channel& other) = default;
    ~Channel() override;

    using RaidObject::operator==;
    // Declaring operator== here would hide the RaidObject overloads; the using line above keeps
    // them visible.
    bool operator==(const Addr& a) const override;
    bool operator==(const Channel& other) const;

    bool isInstanceOf(const char* name) const override;
    void writeTo(Writer* writer) const override;
    const char* typeName() const override { return "Channel"; }
    // The variants inherit this name, so in written output the "type" attribute is what tells
    // SCSI, SATA and SAS apart.
    const char* serializedName() const override { return "Channel"; }

    virtual EnumChannelType getChannelType() const;

    Adapter* getAdapter() const { return controller; }
    int getChannelID() const { return channelID; }

protected:
    // Stays null after default construction, and such a channel matches no address.
    Adapter* controller = nullptr;
    int channelID = 0;
};

class SCSIChannel : public Channel {
public:
    SCSIChannel();
    SCSIChannel(Adapter* controller, int channelID, int initiatorID, EnumSpeed transferSpeed);
    SCSIChannel(const SCSIChannel& other) = default;
    SCSIChannel& operator=(const SCSIChannel& other) = default;
    ~SCSIChannel() override;

    using Channel::operator==;
    // Chosen by the static types: if either side is only known as a Channel, the base comparison
    // runs and ignores initiator and speed.
    bool operator==(const SCSIChannel& other) const;

    bool isInstanceOf(const char* name) const override;
    void writeTo(Writer* writer) const override;
    const char* typeName() const override { return "SCSIChannel"; }

    virtual Ret setInitiatorID(int id);
    // Each variant declares its own speed setter and getter; Channel has neither, so a caller
    // needs the concrete type to reach them.
    virtual Ret setTransferSpeed(EnumSpeed speed);

    int getInitiatorID() const { return initiatorID; }
    EnumSpeed getTransferSpeed() const { return transferSpeed; }

protected:
    int initiatorID = 0;
    // Holds 0x7FFFFFFF until a constructor argument or a copy supplies a speed.
    EnumSpeed transferSpeed = EnumSpeed(0x7FFFFFFF);
};

class SATAChannel : public Channel {
public:
    SATAChannel();
    SATAChannel(Adapter* controller, int channelID, EnumSpeed transferSpeed, int ports);
    SATAChannel(const SATAChannel& other) = default;
    SATAChannel& operator=(const SATAChannel& other) = default;
    ~SATAChannel() override;

    using Channel::operator==;
    bool operator==(const SATAChannel& other) const;

    bool isInstanceOf(const char* name) const override;
    void writeTo(Writer* writer) const override;
    const char* typeName() const override { return "SATAChannel"; }
    // Lets code holding only a Channel pointer tell this variant from the base, whose answer
    // differs.
    EnumChannelType getChannelType() const override;

    virtual Ret setTransferSpeed(EnumSpeed speed);

    EnumSpeed getTransferSpeed() const { return transferSpeed; }
    int getPortCount() const { return ports; }

protected:
    EnumSpeed transferSpeed = EnumSpeed(0x7FFFFFFF);
    // Set by the four-argument constructor and also part of equality, so 4 and 8 ports make
    // otherwise equal channels unequal.
    int ports = 0;
};

class SASChannel : public Channel {
public:
    SASChannel();
    SASChannel(Adapter* controller, int channelID, EnumSpeed transferSpeed);
    SASChannel(const SASChannel& other) = default;
    SASChannel& operator=(const SASChannel& other) = default;
    ~SASChannel() override;

    using Channel::operator==;
    // Compares the speed on top of the base check; a field added to this class needs adding here
    // and in writeTo as well.
    bool operator==(const SASChannel& other) const;

    bool isInstanceOf(const char* name) const override;
    void writeTo(Writer* writer) const override;
    const char* typeName() const override { return "SASChannel"; }
    EnumChannelType getChannelType() const override;

    virtual Ret setTransferSpeed(EnumSpeed speed);

    EnumSpeed getTransferSpeed() const { return transferSpeed; }

protected:
    EnumSpeed transferSpeed = EnumSpeed(0x7FFFFFFF);
};
