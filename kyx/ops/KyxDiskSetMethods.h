// Operations on the disk sets of a Kyx controller (the family's arrays): create and delete them, add and
// remove drives, take and give up ownership, rename them and switch their spare pool. Creating a set and
// deleting all of them run on the controller, the others on the set.
//
// Every change opens a read-write handle for the call and closes it on every path (-6, with an "api"
// element, when it cannot be opened); a refusal is an "api" element with the call's text and status, and -5.
// Drives are named to the controller library by their device locations, at most 64 in one request.
#pragma once

#include <cstddef>

#include "kyx/core/OperationMethods.h"

// "createDiskSet": a set of the drives named, labelled with the label's first 31 characters or, without a
// label, with the next name the controller offers; it is brought online and taken by this node, and its
// node (with its member drives) is added to the controller at once.
class KyxCreateDiskSetMethod : public CreateDiskSetMethod {
public:
    explicit KyxCreateDiskSetMethod(StorObjectC* owner);
    ~KyxCreateDiskSetMethod() override;
    int createDiskSet(const AddrCollection& drives, const char* label, ApiXmlWriter& status) override;
};

// "addDrivesToDiskSet": the drives join the set and take its cluster state.
class KyxAddDrivesToDiskSetMethod : public AddDrivesToDiskSetMethod {
public:
    explicit KyxAddDrivesToDiskSetMethod(StorObjectC* owner);
    ~KyxAddDrivesToDiskSetMethod() override;
    int addDrivesToDiskSet(const AddrCollection& drives, ApiXmlWriter& status) override;
};

// "removeDrivesFromDiskSet": the drives leave the set (-12 for one that is not in it) and become unowned.
class KyxRemoveDrivesFromDiskSetMethod : public RemoveDrivesFromDiskSetMethod {
public:
    explicit KyxRemoveDrivesFromDiskSetMethod(StorObjectC* owner);
    ~KyxRemoveDrivesFromDiskSetMethod() override;
    int removeDrivesFromDiskSet(const AddrCollection& drives, ApiXmlWriter& status) override;
};

// "setDiskSetOwnership": 0 gives the set up; 1 takes it for this node, 2 for its cluster partner (releasing
// it from the other side first, and bringing it online after). A set already held by the owner asked, or an
// unowned set asked to be given up, answers 0 without a call. An owner id of 0 is no owner.
class KyxSetDiskSetOwnershipMethod : public SetDiskSetOwnershipMethod {
public:
    explicit KyxSetDiskSetOwnershipMethod(StorObjectC* owner);
    ~KyxSetDiskSetOwnershipMethod() override;
    int setDiskSetOwnership(EnumClusterState owner, ApiXmlWriter& status) override;
};

// "setDiskSetName": the name's first 31 characters, or the next name the controller offers. The node keeps
// its label until the next build.
class KyxSetDiskSetNameMethod : public SetDiskSetNameMethod {
public:
    explicit KyxSetDiskSetNameMethod(StorObjectC* owner);
    ~KyxSetDiskSetNameMethod() override;
    int setDiskSetName(const char* name, ApiXmlWriter& status) override;
};

// "setDiskSetSpareEnabled": whether the set's drives serve as spares of its pool.
class KyxSetDiskSetSpareEnabledMethod : public SetDiskSetSpareEnabledMethod {
public:
    explicit KyxSetDiskSetSpareEnabledMethod(StorObjectC* owner);
    ~KyxSetDiskSetSpareEnabledMethod() override;
    int setDiskSetSpareEnabled(bool enabled, ApiXmlWriter& status) override;
};

// "deleteDiskSet": the node stays until the next build.
class KyxDeleteDiskSetMethod : public DeleteDiskSetMethod {
public:
    explicit KyxDeleteDiskSetMethod(StorObjectC* owner);
    ~KyxDeleteDiskSetMethod() override;
    int deleteDiskSet(ApiXmlWriter& status) override;
};

// "deleteAllArrays": every disk set of the controller in order, each through its own "deleteDiskSet"; the
// last failure, or 0.
class KyxDeleteAllArraysMethod : public DeleteAllArraysMethod {
public:
    explicit KyxDeleteAllArraysMethod(StorObjectC* owner);
    ~KyxDeleteAllArraysMethod() override;
    int deleteAllArrays(ApiXmlWriter& status) override;
};

namespace kyx {
// Drives in one disk-set request, and the characters of a disk-set name.
constexpr size_t kMaxDiskSetDrives = 64;
constexpr size_t kMaxDiskSetName = 31;
}  // namespace kyx
