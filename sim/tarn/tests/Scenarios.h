// Scenarios shared by the simulator's tests: one controller of each interface family.
#pragma once

namespace simtest {

inline const char* kScsiScenario = R"(# parallel SCSI controller with a mirror, a free drive and a global spare
controller port=2 driver=tarnraid interface=scsi uniqueid=0x11223344 pci=1d5a:0101:1d5a:0001 bus=2 slot=3 reserved=64:2048
limits raid=0,1,10 logical=4 globalspares=2 arrayspares=1 metaslots=5
drive channel=0 id=0 blocks=1000000 vendor=VEK product="VK36LP WIDE DISK" revision=A1B2 serial=S0 fru=FRU000000001
drive channel=0 id=1 blocks=1000000 vendor=SEAGATE product=HX36U320LW serial=3KQ0ABCD1234
drive channel=0 id=2 blocks=2000000
drive channel=0 id=3 blocks=2000000 spare=global
array number=0 level=1 name=Mirror uniqueid=0xABCD0001 members=0:0,0:1
)";

// Drives 0:0 and 0:1 belong to no array. The only volume sits on 0:2, so pulling 0:1 leaves it
// untouched.
inline const char* kSataScenario = R"(controller port=0 driver=tarnraid interface=sata ports=4
drive channel=0 id=0 blocks=500000 speed=300
drive channel=0 id=1 blocks=500000 speed=150
drive channel=0 id=2 blocks=500000
array level=simple number=0 name=Single uniqueid=0x5151 members=0:2
)";

// Members span two channels, and 1:4 is a SATA drive on a SAS controller. Array number 2 with no 0
// or 1 before it catches code that takes a number for a position.
inline const char* kSasScenario = R"(controller port=5 driver=tarnraid interface=sas speedcode=1
limits raid=0,1,10 logical=8 metaslots=5
drive channel=0 id=0 blocks=3000000 sas=0x5000ee0000a00001 wwn=0x5000ee0000a00000
drive channel=0 id=1 blocks=3000000 sas=0x5000ee0000a00011
drive channel=1 id=4 blocks=3000000 sas=0x5000ee0000a00021 sata=1
drive channel=1 id=5 blocks=3000000 sas=0x5000ee0000a00031
array number=2 level=10 name=Stripe10 stripe=32 members=0:0,0:1,1:4,1:5
)";

}  // namespace simtest
