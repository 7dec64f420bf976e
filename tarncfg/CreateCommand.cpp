/*
 * Turns the words of a CREATE command into one new logical drive on a controller. parse checks the
 * syntax and stores options, RAID level and members in the command's fields; execute works from
 * those fields, so parse must have returned PARSE_OK first. buildSpec completes spec_ and ends in
 * sizeChunks, which gives the members equal chunks. After the limit checks and the user's consent
 * the library creates the drive, and waitForClear follows its initialization when SYNC was given.
 * Node pointers are valid only until the tree is rebuilt, so what has to outlast the creation is
 * kept as ids.
 */
#include "tarncfg/CreateCommand.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "storlib/Adapter.h"
#include "storlib/FilterCollection.h"
#include "storlib/LogicalDrive.h"
#include "storlib/PhysicalDevice.h"
#include "storlib/Progress.h"
#include "storlib/RaidObject.h"
#include "storlib/StorLib.h"
#include "tarncfg/CliSettings.h"
#include "tarncfg/CliUtil.h"
#include "tarncfg/CommandTexts.h"
#include "tarncfg/FailureText.h"
#include "tarncfg/IncompleteRead.h"

namespace {

// The controller keeps a name in 16 bytes with its terminator: a longer name would be cut to 15
// characters, and two names that differ only past the 15th would become one.
constexpr size_t kNameField = 16;
// Chunks start and end on these boundaries (sectors): every member's share is a multiple of 128 sectors,
// the common chunk size a whole MiB.
constexpr uint64_t kChunkGranule = 128;
// In 512-byte sectors, 2048 make 1 MiB. It is a multiple of kChunkGranule (16 times 128), so
// rounding down to it in sizeChunks keeps the finer boundary as well.
constexpr uint64_t kChunkAlignment = 2048;
// A Tarn controller reports this feature as non-zero: it checks the members' interfaces itself.
constexpr FeatureEnum kFeatureControllerChecksMembers = FeatureEnum(41);
// waitForClear goes on waiting only while the new drive's task has both this status and the type
// below.
constexpr int kTaskStatusInProgress = 2;
constexpr int kTaskTypeClear = 1;
// The library's steps from which on the new logical drive existed when a creation failed (its cache,
// initialization and priority).
constexpr uint32_t kFirstStepOfAMadeDrive = 50;

struct RaidWord {
    const char* word;
    EnumRaidLevel level;
};

// parse compares a whole word with each entry and ignores case, so "1e" selects RAID 1E and
// "Volume" a simple volume. A level missing from this table cannot be asked for, and a new one
// also needs a case in checkDriveCount, whose default refuses it.
constexpr RaidWord kRaidWords[] = {
    {"0", RAID_LEVEL_0},  {"volume", RAID_LEVEL_SIMPLE_VOLUME},
    {"1", RAID_LEVEL_1},  {"1E", RAID_LEVEL_1E},
    {"5", RAID_LEVEL_5},  {"5EE", RAID_LEVEL_5EE},
    {"6", RAID_LEVEL_6},  {"10", RAID_LEVEL_10},
    {"50", RAID_LEVEL_50}, {"60", RAID_LEVEL_60},
};

// A STRIPESIZE value must be in this list and also lie within the controller's own minimum and
// maximum: 48 is refused everywhere, 1024 wherever the maximum is lower.
constexpr int kStripeSizes[] = {4, 8, 16, 32, 64, 128, 256, 512, 1024};

// The static_cast relies on selectNodes returning only LogicalDrive nodes for this class name. The
// pointers belong to the controller's tree and must not be kept across a call that rebuilds it.
std::vector<LogicalDrive*> logicalDrivesOf(Adapter* controller) {
    std::vector<LogicalDrive*> drives;
    for (RaidObject* node : selectNodes(controller, "LogicalDrive")) drives.push_back(static_cast<LogicalDrive*>(node));
    return drives;
}

// A drive without a name matches nothing. A name typed by the user is compared without regard to
// case, so "data" clashes with "Data"; the generated names of buildSpec are compared exactly.
bool nameTaken(Adapter* controller, const char* name, bool ignoreCase) {
    for (LogicalDrive* drive : logicalDrivesOf(controller)) {
        const char* existing = drive->getName();
        if (!existing) continue;
        if (ignoreCase ? equalsNoCase(existing, name) : std::strcmp(existing, name) == 0) return true;
    }
    return false;
}

// Null means that the controller has no root object or that nothing in its tree has this address.
RaidObject* lookUp(Adapter* controller, const Addr& addr) {
    RaidObject* root = controller->getRoot();
    return root ? root->getObject(addr) : nullptr;
}

// The address gives only controller, channel and device and leaves the two fields between them
// unset. The result is null both when nothing is there and when the object found is not a hard
// drive, so callers have one case to handle.
HardDrive* memberDrive(Adapter* controller, const ChunkSpec& chunk) {
    Addr addr(uint32_t(controller->getAdapterID()), Addr::kUnset, Addr::kUnset, chunk.getChannelID(),
              chunk.getDeviceID());
    return dynamic_cast<HardDrive*>(lookUp(controller, addr));
}

// The spec has no way to change a chunk in place: it is rebuilt with the same settings and the new chunks.
void setChunks(LogicalDriveSpec& spec, const std::vector<ChunkSpec>& chunks) {
    // Each setting has to be copied here by hand: one left out would silently fall back to its
    // default, as buildSpec and sizeChunks both replace spec_ through this function. The chunks
    // come from the caller's own copy, and spec is overwritten last because its values are read
    // until then.
    LogicalDriveSpec fresh(spec.raidLevel, spec.stripeSize, spec.getName());
    fresh.readCache = spec.readCache;
    fresh.writeCache = spec.writeCache;
    fresh.initMethod = spec.initMethod;
    fresh.taskPriority = spec.taskPriority;
    for (const ChunkSpec& chunk : chunks) fresh.addChunk(chunk);
    spec = fresh;
}

}  // namespace

CreateCommand::CreateCommand() : WordCommand("CREATE", kSummaryCreate, kUsageCreate) {}

// parse calls this first, so that nothing from an earlier parse, chunks and member count above
// all, gets into the next drive. The three word pointers at the end are null when the option was
// not given, which is how buildSpec knows to use its defaults.
void CreateCommand::resetValues() {
    controllerIndex_ = 0;
    raidLevel_ = RAID_LEVEL_UNSET;
    memberCount_ = 0;
    noInit_ = false;
    sync_ = false;
    requestedSize_ = 0;
    spec_ = LogicalDriveSpec();
    stripeSize_ = STRIPE_SIZE_DEFAULT;
    legs_ = 2;
    nameWord_ = priorityWord_ = methodWord_ = nullptr;
}

// Reads strictly from left to right with w as the next unread word: controller number,
// LOGICALDRIVE, options, MAX, RAID level, then members up to the end. The name, priority and
// method are stored as pointers into words, so that array's strings must stay alive until execute
// has run.
int CreateCommand::parse(char** words, int count, StorLib* library) {
    resetValues();
    if (count < 3) return PARSE_USAGE;
    int status = parseControllerNumber(words[2], library, controllerIndex_);
    if (status != PARSE_OK) return status;
    Adapter* controller = findController(library, controllerIndex_);
    // This default depends on the controller, so it can be set only once the controller is known,
    // and before the options are read, so that STRIPESIZE can replace it.
    if (controller->isInstanceOf("TarnAdapter")) stripeSize_ = 64;

    if (count < 4 || !equalsNoCase(words[3], "LOGICALDRIVE")) return PARSE_USAGE;

    // The optional items come in a fixed order, each at most once: name, priority, method, legs.
    enum { kItemName = 1, kItemPriority, kItemMethod, kItemLegs };
    // The highest item read so far; an item is accepted only while its own number is greater.
    // After "legs 2" the loop starts again, yet a second "legs" or a late "name" is no longer
    // recognized and then fails the MAX test below. "INIT_PRIORITY high name X" fails there too,
    // as the name's place has passed.
    int lastItem = 0;
    int w = 4;
    for (;;) {
        // Leading options, in any order and number.
        while (w < count) {
            // NEWARRAY is accepted and skipped: it sets no field.
            if (equalsNoCase(words[w], "NEWARRAY")) {
                ++w;
            } else if (equalsNoCase(words[w], "NOINIT")) {
                noInit_ = true;
                ++w;
            } else if (equalsNoCase(words[w], "SYNC")) {
                sync_ = true;
                ++w;
            } else if (equalsNoCase(words[w], "STRIPESIZE")) {
                if (w + 1 >= count) return PARSE_USAGE;
                int32_t size = parseDecimal(words[w + 1]);
                bool known = false;
                for (int s : kStripeSizes) known = known || s == size;
                if (!known || size < controller->getMinStripeSize() || size > controller->getMaxStripeSize()) {
                    return PARSE_USAGE;
                }
                stripeSize_ = size;
                w += 2;
            } else {
                break;
            }
        }
        if (w >= count) return PARSE_USAGE;

        if (lastItem < kItemName && equalsNoCase(words[w], "name")) {
            lastItem = kItemName;
            if (w + 1 >= count) return PARSE_USAGE;
            const char* name = words[w + 1];
            FILE* out = cliOut();
            // The limit counts the terminator: 15 characters pass, 16 are refused.
            if (std::strlen(name) >= kNameField) {
                fputs("\nLogical Drive name must be less than 16 characters\n", out);
                return PARSE_USAGE;
            }
            if (nameTaken(controller, name, true)) {
                fputs("\nThere exists another logical drive with that name.\n", out);
                return PARSE_USAGE;
            }
            if (checkPrintable(name) == kInvalidNumber) {
                fputs("\nOne or more characters in the logical drive name is invalid.\n\n", out);
                return PARSE_USAGE;
            }
            nameWord_ = name;
            w += 2;
        }
        // The tests for the later items check w again because the item before may have used up the
        // last word; reading words[w] without that would run past the end.
        if (w < count && lastItem < kItemPriority && equalsNoCase(words[w], "INIT_PRIORITY")) {
            lastItem = kItemPriority;
            if (w + 1 >= count) return PARSE_USAGE;
            const char* priority = words[w + 1];
            if (!equalsNoCase(priority, "high") && !equalsNoCase(priority, "med") && !equalsNoCase(priority, "low")) {
                fputs("\nInvalid Initialization Priority Input.\nValid inputs are HIGH, MED, or LOW.\n\n", cliOut());
                return PARSE_USAGE;
            }
            priorityWord_ = priority;
            w += 2;
        }
        if (w < count && lastItem < kItemMethod && equalsNoCase(words[w], "INIT_METHOD")) {
            lastItem = kItemMethod;
            if (w + 1 >= count) return PARSE_USAGE;
            const char* method = words[w + 1];
            if (!equalsNoCase(method, "normal") && !equalsNoCase(method, "clear") && !equalsNoCase(method, "quick")) {
                fputs("\nInvalid Initialization Method input.\nValid inputs are NORMAL,CLEAR, or QUICK\n\n", cliOut());
                return PARSE_USAGE;
            }
            methodWord_ = method;
            w += 2;
        }
        // The leg count matters only for RAID 50 and 60. With other levels it is accepted but not
        // used, and without the word it stays at 2. Whether the members divide evenly into legs is
        // decided later, in checkDriveCount, once they have been counted.
        if (w < count && lastItem < kItemLegs && equalsNoCase(words[w], "legs")) {
            lastItem = kItemLegs;
            if (w + 1 >= count) return PARSE_USAGE;
            int32_t legs = parseDecimal(words[w + 1]);
            if (legs == kInvalidNumber || legs < 2) return PARSE_USAGE;
            legs_ = legs;
            w += 2;
            continue;  // leading options may follow the legs
        }
        break;
    }

    // Size: only MAX, the largest the members can give.
    if (w >= count || !equalsNoCase(words[w], "MAX")) return PARSE_USAGE;
    requestedSize_ = 0;
    ++w;

    if (w >= count) return PARSE_USAGE;
    raidLevel_ = RAID_LEVEL_UNSET;
    for (const RaidWord& raid : kRaidWords) {
        if (equalsNoCase(words[w], raid.word)) raidLevel_ = raid.level;
    }
    if (raidLevel_ == RAID_LEVEL_UNSET) return PARSE_USAGE;
    ++w;

    if (w >= count) return PARSE_USAGE;
    // parseChannelDevice returns how many words one member took, and w moves on by that number. A
    // negative result means the words name no member; spec_ is then emptied so that no partial
    // member list stays behind.
    while (w < count) {
        int32_t channel = 0, device = 0;
        int used = parseChannelDevice(count - w, words + w, channel, device);
        if (used < 0) {
            spec_ = LogicalDriveSpec();
            return PARSE_USAGE;
        }
        // Comparing with the members already accepted finds a repeated drive before it could be
        // counted twice towards the minimum of the RAID level. The words are well formed in this
        // case, hence PARSE_ABORTED and not PARSE_USAGE.
        for (const ChunkSpec& chunk : spec_.getChunks()) {
            if (chunk.getChannelID() == uint32_t(channel) && chunk.getDeviceID() == uint32_t(device)) {
                fputs("\nCannot use a drive multiple times in one logical drive!\n\n", cliOut());
                spec_ = LogicalDriveSpec();
                return PARSE_ABORTED;
            }
        }
        ChunkSpec chunk;
        chunk.setChannelID(uint32_t(channel));
        chunk.setDeviceID(uint32_t(device));
        spec_.addChunk(chunk);
        ++memberCount_;
        w += used;
    }
    return PARSE_OK;
}

// Tests only the number of members against the level. RAID 10 needs an even number from 4 up and
// ignores legs_. RAID 50 and 60 need equal legs of at least 3 and 4 drives: with 2 legs, RAID 50
// takes 6 members (3 each) but not 7 (uneven) or 4 (2 each). Testing legs_ first keeps the
// division from ever having a zero divisor.
int CreateCommand::checkDriveCount() const {
    int n = memberCount_;
    switch (raidLevel_) {
    case RAID_LEVEL_0:
    case RAID_LEVEL_1:
        return n >= 2 ? kBuildOk : kWrongDiskCount;
    case RAID_LEVEL_SIMPLE_VOLUME:
        return n >= 1 ? kBuildOk : kWrongDiskCount;
    case RAID_LEVEL_1E:
    case RAID_LEVEL_5:
        return n >= 3 ? kBuildOk : kWrongDiskCount;
    case RAID_LEVEL_5EE:
    case RAID_LEVEL_6:
        return n >= 4 ? kBuildOk : kWrongDiskCount;
    case RAID_LEVEL_10:
        return n >= 4 && n % 2 == 0 ? kBuildOk : kWrongDiskCount;
    case RAID_LEVEL_50:
        return legs_ >= 2 && n % legs_ == 0 && n / legs_ >= 3 ? kBuildOk : kWrongDiskCount;
    case RAID_LEVEL_60:
        return legs_ >= 2 && n % legs_ == 0 && n / legs_ >= 4 ? kBuildOk : kWrongDiskCount;
    default:
        return kWrongDiskCount;
    }
}

// kDriveInUse has no text here, because its message names the drive and its owner: execute prints
// inUseText_ for it instead.
const char* CreateCommand::buildErrorText(int error) {
    switch (error) {
    case kWrongDiskCount:
        return "Incorrect number of disks for the requested RAID type.\n";
    case kNoSpace:
        return "Not enough available space.\n";
    case kTooSmall:
        return "Requested logical drive size is too small.\n";
    case kDriveUnavailable:
        return "A selected hard drive is not available for use.\n";
    case kStripeTooLarge:
        return "Stripe size is too large for selected disks and RAID type.\n";
    case kMixedInterfaces:
        return "Cannot mix physical drive interface types (SAS, SATA) within a logical drive.\n";
    default:
        return "Internal application error!\n";
    }
}

// Fills in what parse left open, in an order that matters: the drive count is checked before the
// legs are divided, and the chunks are sized last, when level, stripe size and groups are in
// spec_. Returns kBuildOk or the first error met; nothing is sent to the controller here.
int CreateCommand::buildSpec(Adapter* controller) {
    if (nameWord_) {
        spec_.setName(nameWord_);
    } else {
        // The first "Device n" no drive of the controller is called yet.
        for (int n = 1;; ++n) {
            // Numbers are tried from 1 upward, so gaps are filled: beside "Device 1" and "Device
            // 3" the new drive becomes "Device 2". The loop ends because the controller has a
            // finite number of drives.
            char name[32];
            snprintf(name, sizeof name, "Device %d", n);
            if (!nameTaken(controller, name, false)) {
                spec_.setName(name);
                break;
            }
        }
    }

    // Without a priority word the spec keeps the priority it was constructed with.
    if (priorityWord_) {
        if (equalsNoCase(priorityWord_, "high")) spec_.taskPriority = 2;
        if (equalsNoCase(priorityWord_, "med")) spec_.taskPriority = 1;
        if (equalsNoCase(priorityWord_, "low")) spec_.taskPriority = 0;
    }

    // The first member sets the interface type and each later one must match it. Controllers that
    // report the feature skip this loop.
    if (controller->getFeature(kFeatureControllerChecksMembers) == 0) {
        bool first = true;
        EnumChannelType firstType{};
        for (const ChunkSpec& chunk : spec_.getChunks()) {
            PhysicalDevice* device = dynamic_cast<PhysicalDevice*>(lookUp(
                controller, Addr(uint32_t(controller->getAdapterID()), Addr::kUnset, Addr::kUnset,
                                 chunk.getChannelID(), chunk.getDeviceID())));
            if (!device) return kWrongDiskCount;
            if (first) {
                firstType = device->getInterfaceType();
                first = false;
            } else if (device->getInterfaceType() != firstType) {
                return kMixedInterfaces;
            }
        }
    }

    int error = checkDriveCount();
    if (error != kBuildOk) return error;
    if ((raidLevel_ == RAID_LEVEL_0 && memberCount_ >= 2) || raidLevel_ == RAID_LEVEL_SIMPLE_VOLUME) noInit_ = true;
    if (raidLevel_ == RAID_LEVEL_50 || raidLevel_ == RAID_LEVEL_60) {
        // Legs in list order: the first members/legs chunks are group 0, the next group 1, ...
        int perLeg = memberCount_ / legs_;
        // With 6 members and 2 legs perLeg is 3, so chunks 0 to 2 get group 0 and chunks 3 to 5
        // group 1. checkDriveCount has already ensured that perLeg is not zero and that no members
        // are left over. The order in which the user listed the drives therefore decides which leg
        // each belongs to.
        std::vector<ChunkSpec> chunks = spec_.getChunks();
        for (size_t i = 0; i < chunks.size(); ++i) chunks[i].setGroupNum(uint32_t(int(i) / perLeg));
        setChunks(spec_, chunks);
    }

    spec_.raidLevel = raidLevel_;
    spec_.stripeSize = EnumStripeSize(stripeSize_);

    // Three layers decide the method, and the last one wins: 1 by default; with noInit_, 3 for
    // RAID 0 and simple volumes or 2 for the rest; then an INIT_METHOD word. RAID 5 with NOINIT
    // gives 2, but RAID 5 with both NOINIT and INIT_METHOD clear gives 1.
    if (noInit_) {
        spec_.initMethod = (raidLevel_ == RAID_LEVEL_0 || raidLevel_ == RAID_LEVEL_SIMPLE_VOLUME) ? 3 : 2;
    } else {
        spec_.initMethod = 1;
    }
    if (methodWord_) {
        if (equalsNoCase(methodWord_, "normal")) spec_.initMethod = 0;
        if (equalsNoCase(methodWord_, "clear")) spec_.initMethod = 1;
        if (equalsNoCase(methodWord_, "quick")) spec_.initMethod = 2;
    }

    return sizeChunks(controller);
}

// Gives all members a chunk of the same size, set by the member with the least free space; what
// larger drives have beyond that stays unused. On an error spec_ keeps its earlier chunks, since
// the work is done on a copy.
int CreateCommand::sizeChunks(Adapter* controller) {
    FILE* out = cliOut();
    std::vector<ChunkSpec> chunks = spec_.getChunks();
    uint64_t smallest = UINT64_MAX;
    for (ChunkSpec& chunk : chunks) {
        HardDrive* drive = memberDrive(controller, chunk);
        if (!drive) return kDriveUnavailable;
        // Asked before the state test, so that a drive held by another logical drive is reported
        // with its owner and not by the general "not available" text.
        if (memberInUse(controller, chunk)) return kDriveInUse;
        int state = int(drive->getState());
        if (state == 2 || state == 4 || state == 6) return kDriveUnavailable;
        drive->InitFreeSpace(0);
        uint64_t start = drive->getFreeSpace().BigFreeStartSector();
        uint32_t length = uint32_t(drive->getFreeSpace().BigFreeNumSectors());
        if (cliSettings.traceMode) {
            fprintf(out, "start sector=%u\n", uint32_t(start));
            fprintf(out, "num sectors=%u\n", length);
        }
        chunk.setStartBlock(start);
        // Fewer than 128 sectors would round down to zero, so such a member ends the build at
        // once.
        if (length <= kChunkGranule - 1) return kNoSpace;
        uint64_t rounded = length - length % kChunkGranule;
        if (rounded < smallest) smallest = rounded;
    }
    // Suppose two members have 1,000,100 and 999,999 free sectors. They round down to 1,000,064
    // and 999,936; the smaller is then cut to a multiple of 2048, which gives each member 999,424
    // sectors, or 488 MiB at 512 bytes a sector.
    uint64_t chunkSize = smallest - smallest % kChunkAlignment;
    if (cliSettings.traceMode) {
        fprintf(out, "maxchunksize = %u\n", uint32_t(smallest));
        fprintf(out, "chunksize = %u\n", uint32_t(chunkSize));
        fprintf(cliErr(), "size=0x%X, chunksize=0x%X, ch*drives=0x%X\n", requestedSize_, uint32_t(smallest),
                uint32_t(smallest * uint64_t(memberCount_)));
        fprintf(cliErr(), "aligned chunksize=0x%X\n", uint32_t(chunkSize));
    }
    // Members whose common free space is under one alignment unit would give chunks of no blocks at all.
    if (chunkSize == 0) return kNoSpace;

    for (ChunkSpec& chunk : chunks) chunk.setNumBlocks(chunkSize);
    setChunks(spec_, chunks);
    return kBuildOk;
}

// Compares node pointers, which works because the member and the drives' members come from the
// same tree. On a match it also leaves the finished message in inUseText_, as the error code
// returned by sizeChunks cannot carry the drive and owner. Call it only for a member that
// memberDrive finds; sizeChunks checks that first.
bool CreateCommand::memberInUse(Adapter* controller, const ChunkSpec& chunk) {
    // A Tarn controller builds a logical drive from whole ready drives only: it would refuse a drive that
    // another logical drive holds, and say nothing of which drive or why.
    if (!controller->isInstanceOf("TarnAdapter")) return false;
    HardDrive* member = memberDrive(controller, chunk);
    for (LogicalDrive* drive : logicalDrivesOf(controller)) {
        std::vector<HardDrive*> drives;
        drive->getHardDrives(drives);
        for (HardDrive* used : drives) {
            if (used != member) continue;
            char text[128];
            // Logical drives are shown to the user counting from 1, so the drive with id 0 appears
            // as 1.
            snprintf(text, sizeof text, "Drive %u,%u is in use by logical drive %d.\n", chunk.getChannelID(),
                     chunk.getDeviceID(), drive->getLogicalDriveID() + 1);
            inUseText_ = text;
            return true;
        }
    }
    return false;
}

// All checks that need no change to the controller run before the question to the user, so consent
// is asked only for a drive that passed them. EXECUTE_ABORTED means that no creation was
// attempted; EXECUTE_FAILED means that it failed, or that with SYNC the wait afterwards did.
int CreateCommand::execute(StorLib* library) {
    FILE* out = cliOut();
    if (cliSettings.traceMode) fputs("CREATE: EXECUTING\n", cliErr());
    Adapter* controller = findController(library, controllerIndex_);
    if (!controller) return EXECUTE_ABORTED;

    int error = buildSpec(controller);
    if (error != kBuildOk) {
        fputs(error == kDriveInUse ? inUseText_.c_str() : buildErrorText(error), out);
        return EXECUTE_ABORTED;
    }

    if (controller->isInstanceOf("TarnAdapter")) {
        if (raidLevel_ != RAID_LEVEL_SIMPLE_VOLUME) {
            // Simple volumes do not count towards the array limit, but their drives do count as
            // members. A hard drive used by two logical drives is counted once for each.
            int arrays = 0;
            int members = 0;
            for (LogicalDrive* drive : logicalDrivesOf(controller)) {
                if (drive->getRaidLevel() != RAID_LEVEL_SIMPLE_VOLUME) ++arrays;
                std::vector<HardDrive*> drives;
                drive->getHardDrives(drives);
                members += int(drives.size());
            }
            if (arrays >= controller->getLimit(LIMIT_MAX_ARRAYS)) {
                fputs("Cannot create another logical drive. Logical drive limit reached.\n\n", out);
                return EXECUTE_ABORTED;
            }
            // The new members may fill the limit exactly: with a limit of 128 and 126 in use, 2
            // more pass and 3 are refused.
            if (members + memberCount_ > controller->getMaxTotalRAIDMembers()) {
                fputs("Cannot create another logical drive. Configured drive limit reached.\n\n", out);
                return EXECUTE_ABORTED;
            }
        } else if (controller->getFeature(featSimpleVolume) == 0) {
            fputs("Cannot create another logical drive. Configured drive limit reached.\n\n", out);
            return EXECUTE_ABORTED;
        }
    }

    if (!confirm("Do you want to add a logical drive to the configuration?\n")) return EXECUTE_ABORTED;

    // The drives there are now, so that the new one can be told apart once the tree is rebuilt.
    std::vector<int> earlierDrives;
    for (LogicalDrive* drive : logicalDrivesOf(controller)) earlierDrives.push_back(drive->getLogicalDriveID());

    Ret ret = library->createLogicalDrive(Addr(uint32_t(controllerIndex_)), spec_);
    traceRet(ret);
    if (ret.getReturn() != 0) {
        reportNotCreated(ret);
        return EXECUTE_FAILED;
    }

    if (sync_) {
        if (cliSettings.traceMode) fputs("sync set\n", cliErr());
        if (!waitForClear(library, earlierDrives)) return EXECUTE_FAILED;
    }
    return EXECUTE_OK;
}

// Says why the logical drive was not created. A creation that fails takes back what it made, the logical
// drive itself when it already existed (its cache, initialization or priority refused): which of the two,
// and anything it could not take back, is said.
void CreateCommand::reportNotCreated(const Ret& ret) const {
    FILE* out = cliOut();
    DriveNames drives;
    for (const ChunkSpec& chunk : spec_.getChunks()) {
        drives.push_back(driveName(chunk.getChannelID(), chunk.getDeviceID()));
    }
    fprintf(out, "Creating the logical drive failed%s.\n",
            failureText(LibraryCall::CreateLogicalDrive, ret, drives).c_str());
    // The unsigned return is read as a step number only for these two kinds of failure. A
    // rejection at step 50 thus means the logical drive already existed, one at step 49 that it
    // did not. What could not be taken back is reported first, since "nothing was changed" would
    // then be untrue.
    const bool sent = ret.getReturn() == Ret::kRejected || ret.getReturn() == Ret::kTransportFailure;
    const bool made = sent && ret.getUnsignedReturn() >= kFirstStepOfAMadeDrive;
    const std::string left = leftOverText(LibraryCall::CreateLogicalDrive, ret, drives);
    if (!left.empty()) {
        fprintf(out, "What it had made was taken back, except %s.\n", left.c_str());
    } else if (made) {
        fputs("The logical drive it had made was deleted again: nothing was changed.\n", out);
    } else {
        fputs("Nothing was changed.\n", out);
    }
}

// Waits while the new logical drive's own clearing task runs; tasks of other drives do not hold it. The
// progress is read through the library, under its lock, like every other controller operation.
bool CreateCommand::waitForClear(StorLib* library, const std::vector<int>& earlierDrives) {
    FILE* out = cliOut();
    FILE* err = cliErr();
    // Rebuilding the tree invalidates every node pointer: the controller is looked up afresh. A read that
    // left part of the configuration out may lack the new drive, or show another in its place: nothing is
    // followed on it.
    char* xml = nullptr;
    // The call is made for its effect on the tree. Its XML text is not used, so the buffer goes
    // back to the library at once, before the result is examined.
    const Ret reread = library->getSystemConfig(&xml);
    library->freeBuffer(xml);
    if (reread.getReturn() != 0) {
        fputs("\nThe logical drive was created, but the configuration could not be read again whole: its "
              "initialization cannot be followed.\n",
              out);
        printUnreadConfiguration(library, reread);
        return false;
    }
    Adapter* controller = findController(library, controllerIndex_);
    if (!controller) {
        if (cliSettings.traceMode) fputs("no adapter?!?\n", err);
        return true;
    }

    // The new drive is the one that was not there before; should several have appeared meanwhile, the one
    // with the name it was given.
    std::vector<LogicalDrive*> appeared;
    for (LogicalDrive* drive : logicalDrivesOf(controller)) {
        if (std::find(earlierDrives.begin(), earlierDrives.end(), drive->getLogicalDriveID()) == earlierDrives.end()) {
            appeared.push_back(drive);
        }
    }
    // A single newcomer is accepted whatever its name. With two or more, the first whose name
    // equals the one in spec_ is taken; with none, created stays null and the wait ends.
    LogicalDrive* created = appeared.size() == 1 ? appeared[0] : nullptr;
    for (LogicalDrive* drive : appeared) {
        if (!created && drive->getName() && std::strcmp(drive->getName(), spec_.getName()) == 0) created = drive;
    }
    if (!created) {
        fputs("\nThe logical drive was created, but the controller does not show it: its initialization cannot "
              "be followed.\n",
              out);
        return false;
    }

    // The id is copied out and the loop works with the address alone, so it does not depend on the
    // node pointer while it waits.
    const int id = created->getLogicalDriveID();
    const Addr addr(uint32_t(controllerIndex_), Addr::kUnset, uint32_t(id), Addr::kUnset, Addr::kUnset);
    uint32_t lastPercent = 0;
    DWORD unchangedSince = GetTickCount();
    for (bool first = true;; first = false) {
        ProgressCollection tasks;
        Ret read = library->getTasks(addr, tasks);
        // An empty task list is treated like a failed read, but the message then gives no cause,
        // because the call itself reported success.
        if (read.getReturn() != 0 || tasks.getSize() == 0) {
            traceRet(read);
            fprintf(out, "\nThe logical drive was created, but the progress of its initialization cannot be read%s.\n",
                    read.getReturn() != 0 ? failureText(LibraryCall::ReadTask, read).c_str() : "");
            return false;
        }
        const Progress& task = tasks.getProgress(0);
        if (cliSettings.traceMode) {
            fprintf(err, "ld=%d, status=%d, type=%d\n", id, int(task.getStatus()), int(task.getType()));
        }
        // Only the first task is looked at. Any other status or type ends the wait with true: the
        // result says that no clearing task is running any more.
        if (int(task.getStatus()) != kTaskStatusInProgress || int(task.getType()) != kTaskTypeClear) return true;

        const DWORD now = GetTickCount();
        if (first || task.getPercent() != lastPercent) {
            lastPercent = task.getPercent();
            // Each change of the percentage restarts the stall clock, so a slow initialization may
            // take any length of time as long as it keeps moving. The unsigned subtraction stays
            // right when the tick counter wraps: from 0xFFFFFF00 to 0x100 it gives 512 ms.
            unchangedSince = now;
        } else if (now - unchangedSince >= kSyncStallLimitMs) {
            fprintf(out,
                    "\nThe logical drive was created, but its initialization has stayed at %u percent for %u "
                    "minutes. No longer waiting for it.\n",
                    lastPercent, kSyncStallLimitMs / 60000);
            // Giving up ends only the waiting: the logical drive remains, though execute returns
            // EXECUTE_FAILED.
            return false;
        }
        Sleep(kSyncPollMs);
    }
}
