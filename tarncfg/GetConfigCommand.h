// GETCONFIG: the configuration report of one controller (controller, logical-drive and physical-device
// sections). The report's layout is read by other programs: keep every label, column and blank as it is.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tarncfg/CliCommand.h"

class Adapter;
class PhysicalDevice;

class GetConfigCommand : public WordCommand {
public:
    // Report modes, by option word.
    static constexpr int kModeLogicalDrives = 1;  // LD
    static constexpr int kModePhysicalDevices = 2;  // PD
    static constexpr int kModeController = 3;  // AD
    static constexpr int kModeAll = 4;  // AL or no option

    GetConfigCommand();

    int parse(char** words, int count, StorLib* library) override;
    int execute(StorLib* library) override;

    int32_t controllerIndex() const { return controllerIndex_; }
    int mode() const { return mode_; }

    // The sections, each with its separator and title lines; public so other reports can reuse them.
    static void printControllerSection(FILE* out, Adapter* controller);
    static void printLogicalDriveSection(FILE* out, Adapter* controller);
    static void printPhysicalDeviceSection(FILE* out, Adapter* controller);

private:
    static void printDeviceBlock(FILE* out, PhysicalDevice* device, int number);

    int32_t controllerIndex_ = 0;
    int mode_ = kModeAll;
};
