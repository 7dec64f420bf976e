// A disk set of a Kyx controller: the controller library's record of the set, and who owns it. The
// ownership is worked out against the controller's two owner ids: owned through the primary handle
// (clusterState 1), through the cluster partner's second handle (2), or unowned (0, "Unowned").
#pragma once

#include <cstdint>
#include <string>

#include "kyx/api/kyxapi.h"
#include "kyx/core/ArrayC.h"

class KyxAdapterC;

class KyxArrayC : public ArrayC {
public:
    static constexpr int32_t kUnowned = 0;
    static constexpr int32_t kOwnedByFirst = 1;
    static constexpr int32_t kOwnedBySecond = 2;

    // Adds itself to the controller with the parent link and the index as array id, works out the owner
    // and registers the disk-set methods.
    KyxArrayC(const KYX_DISK_SET& record, KyxAdapterC* controller, uint32_t index);
    ~KyxArrayC() override;

    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
    // The array attributes, then clusterState and the kyxDiskSet* ones.
    void writeAttributes(AttributeWriter& writer) const override;

    KyxAdapterC* getKyxController() const { return kyxController; }
    const KYX_DISK_SET& getRecord() const { return record; }
    uint64_t getDiskSetId() const { return record.id; }
    uint64_t getOwnerId() const { return record.ownerId; }
    // The label as the record holds it, never longer than its field.
    std::string getLabel() const;

    int32_t getClusterState() const { return clusterState; }
    void setClusterState(int32_t value) { clusterState = value; }
    const std::string& getOwnerText() const { return ownerText; }
    void setOwnerText(const std::string& value) { ownerText = value; }

    // The clusterState a set with this owner id has on the controller: 0 for an owner id of 0 (no owner,
    // even when a handle's owner id is 0 too, as on a controller without cluster partner), 1 or 2 when it
    // is the controller's owner id 1 or 2, else 0.
    static int32_t clusterStateOf(uint64_t ownerId, uint64_t controllerOwnerId1, uint64_t controllerOwnerId2);

private:
    KyxAdapterC* kyxController;
    KYX_DISK_SET record{};
    int32_t clusterState = kUnowned;
    std::string ownerText = "Unowned";
};
