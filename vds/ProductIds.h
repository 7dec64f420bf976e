// The provider's fixed identifiers, chosen once: the COM registration, the registration with the Virtual
// Disk Service and the provider's own properties all use these, so they must never differ.
#pragma once

#include "platform/win32.h"

namespace vds {

// The server's AppID.
inline constexpr GUID kProviderAppId = {0xC91EC666, 0x2042, 0x4CC6, {0x88, 0xAB, 0x6A, 0xA2, 0xBE, 0xF4, 0x80, 0x35}};
inline constexpr const char* kProviderAppIdText = "{C91EC666-2042-4CC6-88AB-6AA2BEF48035}";
// The creatable provider class (the class registered with the service).
inline constexpr GUID kProviderClassId = {0x6F197FB7, 0xD5EE, 0x4FC3, {0xAB, 0xB0, 0xA8, 0xD4, 0x5D, 0xBF, 0xFE, 0xC4}};
inline constexpr const char* kProviderClassIdText = "{6F197FB7-D5EE-4FC3-ABB0-A8D45DBFFEC4}";
// The provider's id and version id with the service.
inline constexpr GUID kVdsProviderId = {0xF7359734, 0x209E, 0x4851, {0x82, 0x9C, 0x88, 0xC7, 0x31, 0x76, 0xB5, 0xDB}};
inline constexpr GUID kVdsProviderVersionId = {0x7AC4CF02, 0xD9A1, 0x4B5D, {0x9C, 0x68, 0xD8, 0x43, 0x6F, 0x9D, 0x3D, 0xCB}};

inline constexpr const char* kVdsProviderName = "Corvane VYK VDS HW Provider";
inline constexpr const char* kVdsProviderVersion = "1.0";

}  // namespace vds
