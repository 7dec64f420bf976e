// What tarncfg says when a library call fails, so that no failure ends in a bare "Command failed.": the
// step that failed, named from the step the Tarn library puts in the Ret's unsigned return, its cause (the
// controller's refusal with its sense data, a request that never reached the controller, a check the
// library made before sending anything), and what the library could not take back (its signed return).
// One table of texts per library call, looked up here; every command that calls the library uses it.
#pragma once

#include <string>
#include <vector>

class Ret;

enum class LibraryCall {
    CreateLogicalDrive,
    DeleteLogicalDrive,
    CreateGlobalSpare,
    CreateDedicatedSpare,
    DeleteSpare,
    RebuildDrive,
    GetConfiguration,
    SetConfiguration,
    Rescan,
    UpgradeControllerFirmware,
    UpgradeEnclosureFirmware,
    PassThrough,
    ReadTask,
    ReadConfiguration,
};

// The drives a call's steps name by their place: the chunks of the logical drive (DELETE), of the new one
// (CREATE), the members listed in an array's record (spares), each as "drive 0,1". Steps whose drive is
// not listed name it by its place ("member 3").
using DriveNames = std::vector<std::string>;

// "drive c,d".
std::string driveName(int channel, int device);

// The failed step and its cause, to follow "... failed": " at the controller's delete: the controller
// refused it (sense key 05h, ASC 24h, ASCQ 00h)", or ": <cause>" when the failure names no step.
std::string failureText(LibraryCall call, const Ret& ret, const DriveNames& drives = {});

// What the call could not take back after its failure ("the record of drive 0,1"), or "" when it took
// everything back or changes nothing.
std::string leftOverText(LibraryCall call, const Ret& ret, const DriveNames& drives = {});

// Prints "<what> failed <failureText>.\n", then, for a call that changes the controller, "Nothing was
// changed.\n" or the line that names what could not be taken back.
void reportFailure(const std::string& what, LibraryCall call, const Ret& ret, const DriveNames& drives = {});

// A restore that failed for one of its records (-9) carries that record's failure in its other words: the
// same words with the record's own return code, read back from them (a request that never reached the
// controller, a refusal with sense data or status, or a check made before anything was sent).
Ret recordFailure(const Ret& restoreAnswer);
