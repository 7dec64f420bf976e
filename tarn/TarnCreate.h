// Creation of a logical drive on a Tarn controller. The controller has no single request for it: the
// request is checked against the controller's limits and the member drives' condition, host I/O to the
// members is blocked, the array metadata record is written onto every member, then the logical device and
// its member list are defined, its write cache optionally set and its initialisation optionally started.
#pragma once

#include <cstdint>
#include <functional>

#include "storlib/Addr.h"
#include "storlib/LogicalDriveSpec.h"
#include "storlib/Ret.h"

class TarnAdapter;
class TarnHardDrive;

// Sub-codes of a refused request, in the API return of a -2 answer (the checks run in this order), and of
// a failed step, in the unsigned return of that step's answer.
namespace tarncreate {
constexpr int32_t kNoChunks = 1;
constexpr int32_t kNoFunctionPage = 0;
constexpr int32_t kLevelNotSupported = 2;
constexpr int32_t kMemberCount = 3;
constexpr int32_t kChunkSize = 12;
constexpr int32_t kNoSuchDrive = 5;
constexpr int32_t kDriveNotReady = 6;
constexpr int32_t kDriveTooSmall = 7;  // the chunk does not lie inside its drive
constexpr int32_t kDrivePartitioned = 8;
constexpr int32_t kDriveNotResponding = 9;
constexpr int32_t kStripeSize = 11;
// No unique id free for the new drive within kMaxUniqueIDDraws draws; nothing was sent but the checks.
constexpr int32_t kNoUniqueID = 13;
constexpr int32_t kBlockFailed = 19;
constexpr uint32_t kMetadataWriteFailed = 20;
constexpr uint32_t kDefineDeviceFailed = 30;
constexpr uint32_t kDefineMembersFailed = 40;
// Steps once the logical drive exists; a failure there deletes it again.
constexpr uint32_t kCacheFailed = 50;
constexpr uint32_t kInitBlockFailed = 60;
constexpr uint32_t kInitFailed = 61;
constexpr uint32_t kPriorityFailed = 62;

// What a failed creation could not take back, in the signed return (0: everything was): the new logical
// drive's deletion, the record that member i carried before, the unblock of member i.
constexpr uint32_t kTakeBackDelete = 70;
constexpr uint32_t kTakeBackRecord = 80;   // + i
constexpr uint32_t kTakeBackUnblock = 100;  // + i

// How many values the unique id of a new drive is drawn from before the creation gives up.
constexpr int kMaxUniqueIDDraws = 1000;

// Draws until a value that is neither 0 nor all ones and that inUse refuses turns up, each collision
// drawing afresh; stores it in id. False after kMaxUniqueIDDraws draws without one (id untouched).
bool pickUniqueID(const std::function<uint32_t()>& draw, const std::function<bool(uint32_t)>& inUse, uint32_t& id);
}  // namespace tarncreate

// Creates the logical drive the spec describes (RAID 0, 1, 10 or a simple volume) on the controller. Only
// the adapter id of the address is used. Answers 0 with the controller's answer to the last command when
// the drive was created; the new drive shows in the tree after the next rebuild. The member drives stay
// blocked after a successful creation. A creation that fails once the members are blocked takes back what
// it made: a logical drive already defined is deleted again, the members get back the records they
// carried and are unblocked; the signed return names what could not be taken back.
Ret createTarnLogicalDrive(TarnAdapter& adapter, Addr addr, const LogicalDriveSpec& spec);

// Unblocks host I/O to the first `count` members (through each one's member path), answers ignored.
void unblockMembers(TarnAdapter& adapter, TarnHardDrive* const* members, int count);
