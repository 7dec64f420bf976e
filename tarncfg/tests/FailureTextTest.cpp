// The texts a failed library call is said with: the step from the library's step number, the cause from the
// controller's answer or the library's own check, and what could not be taken back.
#include <gtest/gtest.h>

#include <string>

#include "storlib/Ret.h"
#include "tarncfg/FailureText.h"

namespace {

// Builds the library's answer from the words the texts are read from: the result code, the step
// number, the API return that gives the cause, and the signed return. A word left at zero means it
// has nothing to say: with step 0 the expected text has no " at ..." part and begins with the
// cause.
Ret answer(int code, uint32_t step = 0, int32_t api = 0, int32_t leftOver = 0) {
    Ret r(code);
    r.setUnsignedReturn(step);
    r.setAPIReturn(api);
    r.setSignedReturn(leftOver);
    return r;
}

// A refusal that carries sense data. The sense values come out in hexadecimal, so 5, 0x24 and 1
// read "sense key 05h, ASC 24h, ASCQ 01h"; the API return of 2 is not shown beside them. Without
// sense data the API return itself is the cause, as 8 gives "status 08h".
Ret refusedWithSense(uint32_t step, int32_t leftOver = 0) {
    Ret r = answer(Ret::kRejected, step, 2, leftOver);
    r.setSenseKey(5);
    r.setSenseCode(0x24);
    r.setSenseCodeQualifier(1);
    return r;
}

// Every row is put through both functions with the same answer, so a row also pins down that the
// step and the cause do not leak into the text of what was left.
TEST(FailureText, NamesTheStepTheCauseAndWhatStayed) {
    // Steps that concern one member carry its index, counted from 0, in their last digits: 301 is
    // index 1 and is named drive 0,1. With two names given, 402 points at index 2, which has none,
    // so the text falls back to the position counted from 1, "member 3".
    const DriveNames members = {driveName(0, 0), driveName(0, 1)};
    const struct {
        const char* name;
        // Numbers have a meaning only together with the call. Step 3 is blocking host I/O for a
        // deletion, reading the image back for the controller's flash, and sending a piece for the
        // enclosure's.
        LibraryCall call;
        Ret ret;
        // Begins with " at " and the step, or with ": " and the cause when no step is named, so
        // that it can follow directly on the words of a message.
        std::string text;
        // Empty when nothing stayed behind. A signed return other than zero is not enough: a flash
        // answer carrying 65536 and a configuration read carrying 3 must both give an empty text,
        // while 1201 after a deletion names block 0 of drive 0,1.
        std::string left;
    } cases[] = {
        {"a refused delete", LibraryCall::DeleteLogicalDrive, refusedWithSense(5),
         " at the controller's delete: the controller refused it (sense key 05h, ASC 24h, ASCQ 01h)", ""},
        {"a member's record", LibraryCall::DeleteLogicalDrive, refusedWithSense(301, 1201),
         " at clearing the record of drive 0,1: the controller refused it (sense key 05h, ASC 24h, ASCQ 01h)",
         "block 0 of drive 0,1, which is zeroed now"},
        {"a member past the names given", LibraryCall::DeleteLogicalDrive, refusedWithSense(402),
         " at clearing block 0 of member 3: the controller refused it (sense key 05h, ASC 24h, ASCQ 01h)",
         ""},
        {"a request that did not reach the controller", LibraryCall::DeleteLogicalDrive,
         [] {
             // The transport error is a word of its own, set after the others, and is printed in
             // decimal, unlike the sense data.
             Ret r = answer(Ret::kTransportFailure, 3);
             r.setIOCTLReturn(1117);
             return r;
         }(),
         " at blocking host I/O to it: the request did not reach the controller (error 1117)", ""},
        {"a task that does not stop", LibraryCall::DeleteLogicalDrive, answer(Ret::kTaskNotStopped, 2),
         ": its task did not stop in time", ""},
        {"a check before anything was sent", LibraryCall::CreateLogicalDrive,
         answer(Ret::kNoSuchObject, 0, 6), ": a drive is not ready (it is in use or a hot spare)", ""},
        {"a creation taken back in part", LibraryCall::CreateLogicalDrive, refusedWithSense(61, 81),
         " at starting its initialization: the controller refused it (sense key 05h, ASC 24h, ASCQ 01h)",
         "the record drive 0,1 carried before"},
        {"a refusal without sense data", LibraryCall::DeleteSpare, answer(Ret::kRejected, 4, 8),
         " at clearing the spare's record: the controller refused it (status 08h)", ""},
        {"a global spare beyond the limit", LibraryCall::CreateGlobalSpare, answer(-8),
         ": the controller's limit of global hot spares is reached", ""},
        {"an answer of the library's own", LibraryCall::Rescan, answer(-3), ": the library answered -3", ""},
        {"an object no longer there", LibraryCall::RebuildDrive, answer(Ret::kNoSuchObject),
         ": the drive is not a failed member the controller can rebuild", ""},
        {"nothing taken back where nothing changes", LibraryCall::GetConfiguration,
         answer(Ret::kNoMemory, 0, 0, 3), ": the configuration is larger than a backup holds", ""},
        // A flash names its step in every failed answer; a request's own words are its cause, else the
        // step's.
        {"the controller's flash facts unread", LibraryCall::UpgradeControllerFirmware,
         [] {
             Ret r = answer(Ret::kTransportFailure, 1);
             r.setIOCTLReturn(31);
             return r;
         }(),
         " at reading the controller's flash information: the request did not reach the controller (error 31)", ""},
        {"a piece of the image not written", LibraryCall::UpgradeControllerFirmware, answer(-2, 2, 25, 65536),
         " at writing the image: the controller did not take it", ""},
        {"a piece not read back, not delivered", LibraryCall::UpgradeControllerFirmware,
         [] {
             // The transport error takes precedence over the API return: 26 alone reads as a copy
             // that differs from the image, but with 1117 set the request never arrived and
             // nothing was compared.
             Ret r = answer(-2, 3, 26, 1096);
             r.setIOCTLReturn(1117);
             return r;
         }(),
         " at reading the image back: the request did not reach the controller (error 1117)", ""},
        {"the copy differs", LibraryCall::UpgradeControllerFirmware, answer(-2, 0, 26),
         ": the controller's copy differs from the image", ""},
        {"an image for another controller", LibraryCall::UpgradeControllerFirmware, answer(-2, 0, 24),
         ": the image is not one this controller takes (a check its flash demands failed)", ""},
        {"the flash busy", LibraryCall::UpgradeControllerFirmware, answer(-1, 0, 22),
         ": the controller's flash is busy", ""},
        {"an unknown flash part", LibraryCall::UpgradeControllerFirmware, answer(-1, 0, 23),
         ": the controller's flash part is not one that can be written", ""},
        {"no flashing at all", LibraryCall::UpgradeControllerFirmware, answer(-1),
         ": the controller takes no firmware images", ""},
        {"a piece refused by the enclosure", LibraryCall::UpgradeEnclosureFirmware, refusedWithSense(3),
         " at sending a piece of the image: the controller refused it (sense key 05h, ASC 24h, ASCQ 01h)", ""},
        {"a piece the enclosure did not take", LibraryCall::UpgradeEnclosureFirmware, answer(-9, 3, 2),
         " at sending a piece of the image: the enclosure did not take it", ""},
        {"no download status", LibraryCall::UpgradeEnclosureFirmware, answer(-2, 4),
         " at reading the enclosure's download status after a piece: the enclosure did not answer with it", ""},
        {"a download error is no step", LibraryCall::UpgradeEnclosureFirmware, answer(-10, 2),
         ": the enclosure reported a download error (status 02h)", ""},
        {"an image file that cannot be read", LibraryCall::UpgradeEnclosureFirmware, answer(-2, 0, 27),
         ": the image file cannot be read, is empty, or holds 1 MiB or more", ""},
        {"a command a device refused", LibraryCall::PassThrough, refusedWithSense(0),
         ": the controller refused it (sense key 05h, ASC 24h, ASCQ 01h)", ""},
        {"a task that could not be read", LibraryCall::ReadTask, answer(Ret::kNoSuchObject),
         ": the logical drive is not in the library's view", ""},
        {"a page answered with nothing usable", LibraryCall::ReadConfiguration, answer(Ret::kNoSuchObject),
         ": the controller's answer held nothing usable", ""},
        {"a restore's record without a fitting drive", LibraryCall::SetConfiguration, answer(-2, 0, 22),
         ": no free drive fits it", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Expectations rather than assertions, so one wrong text does not hide the other or the
        // remaining rows.
        EXPECT_EQ(failureText(c.call, c.ret, members), c.text);
        EXPECT_EQ(leftOverText(c.call, c.ret, members), c.left);
    }
}

// A restore's answer for a failed record carries that record's own failure in its other words.
TEST(FailureText, ARestoredRecordsOwnFailureIsReadBack) {
    // The outer code of each answer is -9, which tells nothing about the record's failure; the
    // code expected here has to be worked out from the remaining words.
    const struct {
        const char* name;
        Ret answer;
        int code;
    } cases[] = {
        {"refused with sense data",
         [] {
             // Overwrites the rejected code that the helper set, leaving the API return and the
             // sense data as the only signs of a refusal.
             Ret r = refusedWithSense(40);
             r.setReturn(-9);
             r.setSignedReturn(2);
             return r;
         }(),
         Ret::kRejected},
        {"not sent",
         [] {
             // Step 0 and no transport error, with only an API return of 22: the failure came
             // before a request was sent, so it reads back as a missing object and not as a
             // refusal.
             Ret r = answer(-9, 0, 22, 1);
             r.setIOCTLReturn(0);
             return r;
         }(),
         Ret::kNoSuchObject},
        {"not delivered",
         [] {
             // Here the transport error of 31 decides, with the API return at zero.
             Ret r = answer(-9, 20, 0, 3);
             r.setIOCTLReturn(31);
             return r;
         }(),
         Ret::kTransportFailure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Ret own = recordFailure(c.answer);
        EXPECT_EQ(own.getReturn(), c.code);
        // The signed return must be cleared, since the record's own failure could otherwise be
        // taken for one that left something behind. The step number passes through unchanged: 40,
        // 0 and 20.
        EXPECT_EQ(own.getSignedReturn(), 0);
        EXPECT_EQ(own.getUnsignedReturn(), c.answer.getUnsignedReturn());
    }
}

}  // namespace
