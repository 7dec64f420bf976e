// The configuration document of a whole tree, as the library hands it to its callers.
#include <gtest/gtest.h>

#include <string>

#include "TreeFixture.h"
#include "storlib/XmlWriter.h"

namespace {

// Returns the document for the tree below root as a string that owns its bytes, so callers have
// nothing to free.
std::string treeXml(const RaidObject& root) {
    char* text = newXmlText();
    {
        // The writer is given the address of the pointer, so text must be read only through this
        // variable afterwards and not through an earlier copy of it. The block destroys the writer
        // before the text is used.
        XmlWriter w(&text);
        w.writeTree(root);
    }
    // The copy has to be made before freeXmlText releases the block.
    std::string xml(text);
    freeXmlText(text);
    return xml;
}

TEST(TreeXml, WholeTreeDocument) {
    TreeFixture t;
    // Only the mirror gets a stripe size. It shows as 64 there, while the other logical drive
    // still prints 0.
    t.mirror->setStripeSize(64);
    // The two words are also printed joined as wwn, each with its lowest byte first: 0x04030201
    // gives 01020304 and 0x08070605 gives 05060708. On their own they appear as the decimals
    // 67305985 and 134678021.
    t.disk1->setWWN0(0x04030201);
    t.disk1->setWWN1(0x08070605);
    // The quote must come out as an entity, since it would end the attribute. The byte 0xE9 loses
    // its top bit and becomes 0x69, the letter i, so the expected serial number is S&quot;3i.
    t.disk3->setSerialNumber("S\"3\xE9");
    // Elements follow the order of the child lists, which is why disk 3 and the changer come
    // before disk 2. A node without children is closed in its own tag. Chunks appear twice, once
    // under the disk and once under the logical drive. The size of disk 2 is printed as a signed
    // 32-bit number: 2415919104 sectors minus 2^32 gives -1879048192. The raw string keeps quotes
    // and line breaks exactly as written, so it must not be indented or wrapped.
    const std::string expected = R"xml(<System>
<Controller controllerID ="0" controllerType ="512" controllerStatus ="0" biosVersion ="1.2.3" firmwareVersion ="fw&lt;&amp;&gt;" driverVersion ="" physicalSlot ="3" unattended ="false" maxLogicalDrives ="8" maxArrays ="8" maxSpannedArrays ="0" maxChannels ="2" maxID ="15" maxDevicesPerArray ="16" maxControllers ="4">
<AdapterFeatures/>
<Channel channelID ="0" type ="scsi" initiatorID ="7" transferSpeed ="7">
<HardDrive deviceID ="0" deviceType ="0" vendor ="VENDOR" model ="MODEL" serialNumber ="SER-0" firmwareLevel ="FW01" fruNumber ="FRU" state ="1" maxSpeed ="2147483647" negotiatedSpeed ="2147483647" wwn0 ="0" wwn1 ="0" wwn ="0000000000000000" I_T_nexusLossTime ="0" I_T_nexusLossTimeChangeable ="false" interfaceType ="0" sataPort ="2147483647" size ="1000000" pfaError ="false" pfaSupported ="true" writeCacheEnable ="1" writeCacheEnableSupported ="true" selfTestSupported ="true" OSPartition ="false">
<Chunk channelID ="0" deviceID ="0" startSector ="128" numSectors ="10000" reserved ="0" group ="0"/>
</HardDrive>
<HardDrive deviceID ="1" deviceType ="0" vendor ="VENDOR" model ="MODEL" serialNumber ="SER-1" firmwareLevel ="FW01" fruNumber ="FRU" state ="1" maxSpeed ="2147483647" negotiatedSpeed ="2147483647" wwn0 ="67305985" wwn1 ="134678021" wwn ="0102030405060708" I_T_nexusLossTime ="0" I_T_nexusLossTimeChangeable ="false" interfaceType ="0" sataPort ="2147483647" size ="1000000" pfaError ="false" pfaSupported ="true" writeCacheEnable ="1" writeCacheEnableSupported ="true" selfTestSupported ="true" OSPartition ="false">
<Chunk channelID ="0" deviceID ="1" startSector ="128" numSectors ="10000" reserved ="0" group ="0"/>
</HardDrive>
<TapeDrive deviceID ="5" deviceType ="1" vendor ="VND" model ="TAPE" serialNumber ="SER-T" firmwareLevel ="T1" fruNumber ="FRU-T" state ="3" maxSpeed ="2147483647" negotiatedSpeed ="2147483647" wwn0 ="0" wwn1 ="0" wwn ="0000000000000000" I_T_nexusLossTime ="0" I_T_nexusLossTimeChangeable ="false" interfaceType ="0" sataPort ="2147483647"/>
</Channel>
<Channel channelID ="1" type ="sas" transferSpeed ="401">
<HardDrive deviceID ="3" deviceType ="0" vendor ="VENDOR" model ="MODEL" serialNumber ="S&quot;3i" firmwareLevel ="FW01" fruNumber ="FRU" state ="1" maxSpeed ="2147483647" negotiatedSpeed ="2147483647" wwn0 ="0" wwn1 ="0" wwn ="0000000000000000" I_T_nexusLossTime ="0" I_T_nexusLossTimeChangeable ="false" interfaceType ="4" sataPort ="2147483647" size ="2000000" pfaError ="false" pfaSupported ="true" writeCacheEnable ="1" writeCacheEnableSupported ="true" selfTestSupported ="true" OSPartition ="false">
<Chunk channelID ="1" deviceID ="3" startSector ="0" numSectors ="2000000" reserved ="0" group ="0"/>
</HardDrive>
<MediaChanger deviceID ="4" deviceType ="8" vendor ="VND" model ="CHGR" serialNumber ="SER-C" firmwareLevel ="C1" fruNumber ="" state ="3" maxSpeed ="2147483647" negotiatedSpeed ="2147483647" wwn0 ="0" wwn1 ="0" wwn ="0000000000000000" I_T_nexusLossTime ="0" I_T_nexusLossTimeChangeable ="false" interfaceType ="4" sataPort ="2147483647"/>
<HardDrive deviceID ="2" deviceType ="0" vendor ="VENDOR" model ="MODEL" serialNumber ="SER-2" firmwareLevel ="FW01" fruNumber ="FRU" state ="1" maxSpeed ="2147483647" negotiatedSpeed ="2147483647" wwn0 ="0" wwn1 ="0" wwn ="0000000000000000" I_T_nexusLossTime ="0" I_T_nexusLossTimeChangeable ="false" interfaceType ="4" sataPort ="2147483647" size ="-1879048192" pfaError ="false" pfaSupported ="true" writeCacheEnable ="1" writeCacheEnableSupported ="true" selfTestSupported ="true" OSPartition ="false"/>
</Channel>
<Array arrayID ="0" size ="2000000" freeSpace ="0" nestedLevel ="1" stripeSize ="0">
<LogicalDrive logicalDriveID ="0" state ="2" raidLevel ="1" dataSpace ="976" paritySpace ="976" blockedAccess ="false" writeCacheMode ="2" lastDriveInArray ="true" OSPartition ="false" stripeSize ="64">
<Chunk channelID ="0" deviceID ="0" startSector ="128" numSectors ="10000" reserved ="0" group ="0"/>
<Chunk channelID ="0" deviceID ="1" startSector ="128" numSectors ="10000" reserved ="0" group ="0"/>
</LogicalDrive>
</Array>
<Config configID ="7">
<LogicalDrive logicalDriveID ="1" state ="2" raidLevel ="15" dataSpace ="900" paritySpace ="0" blockedAccess ="false" writeCacheMode ="1" lastDriveInArray ="true" OSPartition ="true" stripeSize ="0">
<Chunk channelID ="1" deviceID ="3" startSector ="0" numSectors ="2000000" reserved ="0" group ="0"/>
</LogicalDrive>
</Config>
<SASPhy phyID ="0" SASaddress ="500605B000000001" initiatorProtocols ="0" targetProtocols ="8" attachedPhyID ="1" attachedSASaddress ="500605B0000000A1" attachedInitiatorProtocols ="0" attachedTargetProtocols ="8" attachedDeviceType ="1" negPhyLinkRate ="9" progMinPhyLinkRate ="8" progMaxPhyLinkRate ="9" hwMinPhyLinkRate ="8" hwMaxPhyLinkRate ="9" phyChangeCount ="2" virtualPhy ="false" pathTimeout ="0" routingType ="0"/>
</Controller>
</System>
)xml";
    // The whole text is compared, so a change in attribute order, spacing or line ends fails here
    // as much as a wrong value does.
    EXPECT_EQ(treeXml(*t.root), expected);
}

}  // namespace
