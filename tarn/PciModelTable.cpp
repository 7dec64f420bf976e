/*
 * Finds the model name and driver file of a controller from its four PCI ids. The data is one
 * constant table, and findPciModel() walks it from the top, using isEndRow() to know where to stop
 * and idMatches() to compare each id. Because the first fitting row wins, the order of the rows is
 * part of the logic: a row with more zeros has to stand below the narrower rows it would otherwise
 * hide. Nothing here changes at run time, so the pointer handed out stays valid for the life of
 * the process.
 */
#include "tarn/PciModelTable.h"

namespace {

// The names are tested along with the ids, so a row with four zero ids and a name would still
// count as a real catch-all row. Only a row that is empty throughout ends the search.
bool isEndRow(const PciModelRow& row) {
    return row.vendorID == 0 && row.deviceID == 0 && row.subVendorID == 0 && row.subDeviceID == 0 &&
           row.modelName[0] == '\0' && row.driverName[0] == '\0';
}

// The wildcard works one way: a 0 in the row accepts any id, but a 0 in the caller's id fits only
// a row that also has 0 there. A board that reports subsystem ids 0 and 0 therefore skips the
// board-specific rows and lands on the row for its chip.
bool idMatches(uint32_t rowID, uint32_t id) { return rowID == 0 || rowID == id; }

}  // namespace

// Board-specific rows first, then one row per chip for any board, then the rows for any chip of a vendor.
const PciModelRow kPciModelTable[kPciModelRowCount + 1] = {
    {0x1D5A, 0x0101, 0x1D5A, 0x0001, "Tarn 1100 U160 RAID", "tarnscsi.sys"},
    {0x1D5A, 0x0101, 0x1D5A, 0x0002, "Tarn 1100 U160 RAID Plus", "tarnscsi.sys"},
    {0x1D5A, 0x0101, 0x1D5A, 0x0003, "Tarn 1100 U160 RAID Pro", "tarnscsi.sys"},
    {0x1D5A, 0x0101, 0x1D5B, 0x2001, "Tarn 1100 U160 RAID OEM", "tarnscsi.sys"},
    {0x1D5A, 0x0101, 0x0000, 0x0000, "Tarn 1100 U160 RAID", "tarnscsi.sys"},
    {0x1D5A, 0x0102, 0x1D5A, 0x0001, "Tarn 1120 U160 RAID", "tarnscsi.sys"},
    {0x1D5A, 0x0102, 0x1D5A, 0x0002, "Tarn 1120 U160 RAID Plus", "tarnscsi.sys"},
    {0x1D5A, 0x0102, 0x1D5A, 0x0003, "Tarn 1120 U160 RAID Pro", "tarnscsi.sys"},
    {0x1D5A, 0x0102, 0x1D5B, 0x2001, "Tarn 1120 U160 RAID OEM", "tarnscsi.sys"},
    {0x1D5A, 0x0102, 0x0000, 0x0000, "Tarn 1120 U160 RAID", "tarnscsi.sys"},
    {0x1D5A, 0x0120, 0x1D5A, 0x0001, "Tarn 1200 U320 RAID", "tarnultr.sys"},
    {0x1D5A, 0x0120, 0x1D5A, 0x0002, "Tarn 1200 U320 RAID Plus", "tarnultr.sys"},
    {0x1D5A, 0x0120, 0x1D5A, 0x0003, "Tarn 1200 U320 RAID Pro", "tarnultr.sys"},
    {0x1D5A, 0x0120, 0x1D5B, 0x2001, "Tarn 1200 U320 RAID OEM", "tarnultr.sys"},
    {0x1D5A, 0x0120, 0x0000, 0x0000, "Tarn 1200 U320 RAID", "tarnultr.sys"},
    {0x1D5A, 0x0122, 0x1D5A, 0x0001, "Tarn 1220 U320 RAID", "tarnultr.sys"},
    {0x1D5A, 0x0122, 0x1D5A, 0x0002, "Tarn 1220 U320 RAID Plus", "tarnultr.sys"},
    {0x1D5A, 0x0122, 0x1D5A, 0x0003, "Tarn 1220 U320 RAID Pro", "tarnultr.sys"},
    {0x1D5A, 0x0122, 0x1D5B, 0x2001, "Tarn 1220 U320 RAID OEM", "tarnultr.sys"},
    {0x1D5A, 0x0122, 0x0000, 0x0000, "Tarn 1220 U320 RAID", "tarnultr.sys"},
    {0x1D5A, 0x0124, 0x1D5A, 0x0001, "Tarn 1240 U320 RAID", "tarnultr.sys"},
    {0x1D5A, 0x0124, 0x1D5A, 0x0002, "Tarn 1240 U320 RAID Plus", "tarnultr.sys"},
    {0x1D5A, 0x0124, 0x1D5A, 0x0003, "Tarn 1240 U320 RAID Pro", "tarnultr.sys"},
    {0x1D5A, 0x0124, 0x1D5B, 0x2001, "Tarn 1240 U320 RAID OEM", "tarnultr.sys"},
    {0x1D5A, 0x0124, 0x0000, 0x0000, "Tarn 1240 U320 RAID", "tarnultr.sys"},
    {0x1D5A, 0x0201, 0x1D5A, 0x0001, "Tarn 2100 SATA RAID", "tarnsata.sys"},
    {0x1D5A, 0x0201, 0x1D5A, 0x0002, "Tarn 2100 SATA RAID Plus", "tarnsata.sys"},
    {0x1D5A, 0x0201, 0x1D5A, 0x0003, "Tarn 2100 SATA RAID Pro", "tarnsata.sys"},
    {0x1D5A, 0x0201, 0x1D5B, 0x2001, "Tarn 2100 SATA RAID OEM", "tarnsata.sys"},
    {0x1D5A, 0x0201, 0x0000, 0x0000, "Tarn 2100 SATA RAID", "tarnsata.sys"},
    {0x1D5A, 0x0214, 0x1D5A, 0x0001, "Tarn 2140 SATA RAID", "tarnsata.sys"},
    {0x1D5A, 0x0214, 0x1D5A, 0x0002, "Tarn 2140 SATA RAID Plus", "tarnsata.sys"},
    {0x1D5A, 0x0214, 0x1D5A, 0x0003, "Tarn 2140 SATA RAID Pro", "tarnsata.sys"},
    {0x1D5A, 0x0214, 0x1D5B, 0x2001, "Tarn 2140 SATA RAID OEM", "tarnsata.sys"},
    {0x1D5A, 0x0214, 0x0000, 0x0000, "Tarn 2140 SATA RAID", "tarnsata.sys"},
    {0x1D5A, 0x0218, 0x1D5A, 0x0001, "Tarn 2180 SATA RAID", "tarnsata.sys"},
    {0x1D5A, 0x0218, 0x1D5A, 0x0002, "Tarn 2180 SATA RAID Plus", "tarnsata.sys"},
    {0x1D5A, 0x0218, 0x1D5A, 0x0003, "Tarn 2180 SATA RAID Pro", "tarnsata.sys"},
    {0x1D5A, 0x0218, 0x1D5B, 0x2001, "Tarn 2180 SATA RAID OEM", "tarnsata.sys"},
    {0x1D5A, 0x0218, 0x0000, 0x0000, "Tarn 2180 SATA RAID", "tarnsata.sys"},
    {0x1D5A, 0x0301, 0x1D5A, 0x0001, "Tarn 3100 SAS RAID", "tarnsas.sys"},
    {0x1D5A, 0x0301, 0x1D5A, 0x0002, "Tarn 3100 SAS RAID Plus", "tarnsas.sys"},
    {0x1D5A, 0x0301, 0x1D5A, 0x0003, "Tarn 3100 SAS RAID Pro", "tarnsas.sys"},
    {0x1D5A, 0x0301, 0x1D5B, 0x2001, "Tarn 3100 SAS RAID OEM", "tarnsas.sys"},
    {0x1D5A, 0x0301, 0x0000, 0x0000, "Tarn 3100 SAS RAID", "tarnsas.sys"},
    {0x1D5A, 0x0314, 0x1D5A, 0x0001, "Tarn 3140 SAS RAID", "tarnsas.sys"},
    {0x1D5A, 0x0314, 0x1D5A, 0x0002, "Tarn 3140 SAS RAID Plus", "tarnsas.sys"},
    {0x1D5A, 0x0314, 0x1D5A, 0x0003, "Tarn 3140 SAS RAID Pro", "tarnsas.sys"},
    {0x1D5A, 0x0314, 0x1D5B, 0x2001, "Tarn 3140 SAS RAID OEM", "tarnsas.sys"},
    {0x1D5A, 0x0314, 0x0000, 0x0000, "Tarn 3140 SAS RAID", "tarnsas.sys"},
    {0x1D5A, 0x0318, 0x1D5A, 0x0001, "Tarn 3180 SAS RAID", "tarnsas.sys"},
    {0x1D5A, 0x0318, 0x1D5A, 0x0002, "Tarn 3180 SAS RAID Plus", "tarnsas.sys"},
    {0x1D5A, 0x0318, 0x1D5A, 0x0003, "Tarn 3180 SAS RAID Pro", "tarnsas.sys"},
    {0x1D5A, 0x0318, 0x1D5B, 0x2001, "Tarn 3180 SAS RAID OEM", "tarnsas.sys"},
    {0x1D5A, 0x0318, 0x0000, 0x0000, "Tarn 3180 SAS RAID", "tarnsas.sys"},
    {0x1D5A, 0x0320, 0x1D5A, 0x0001, "Tarn 3200 SAS/SATA RAID", "tarnraid.sys"},
    {0x1D5A, 0x0320, 0x1D5A, 0x0002, "Tarn 3200 SAS/SATA RAID Plus", "tarnraid.sys"},
    {0x1D5A, 0x0320, 0x1D5A, 0x0003, "Tarn 3200 SAS/SATA RAID Pro", "tarnraid.sys"},
    {0x1D5A, 0x0320, 0x1D5B, 0x2001, "Tarn 3200 SAS/SATA RAID OEM", "tarnraid.sys"},
    {0x1D5A, 0x0320, 0x0000, 0x0000, "Tarn 3200 SAS/SATA RAID", "tarnraid.sys"},
    {0x1D5A, 0x0324, 0x1D5A, 0x0001, "Tarn 3240 SAS/SATA RAID", "tarnraid.sys"},
    {0x1D5A, 0x0324, 0x1D5A, 0x0002, "Tarn 3240 SAS/SATA RAID Plus", "tarnraid.sys"},
    {0x1D5A, 0x0324, 0x1D5A, 0x0003, "Tarn 3240 SAS/SATA RAID Pro", "tarnraid.sys"},
    {0x1D5A, 0x0324, 0x1D5B, 0x2001, "Tarn 3240 SAS/SATA RAID OEM", "tarnraid.sys"},
    {0x1D5A, 0x0324, 0x0000, 0x0000, "Tarn 3240 SAS/SATA RAID", "tarnraid.sys"},
    {0x1D5A, 0x0000, 0x1D5B, 0x0000, "Tarn OEM RAID Controller", "tarnraid.sys"},
    {0x1D5A, 0x0000, 0x0000, 0x0000, "Tarn RAID Controller", "tarnraid.sys"},
    {0x1D59, 0x0100, 0x0000, 0x0000, "Tarn Host Adapter", "tarnhost.sys"},
    {0x1D59, 0x0000, 0x0000, 0x0000, "Tarn Legacy Host Adapter", "tarnhba.sys"},
    {0, 0, 0, 0, "", ""},
};

// For 1D5A/0101/1D5A/0002 the second row fits on all four ids and gives "Tarn 1100 U160 RAID
// Plus". With subsystem device 0009 the four board rows of that chip fail and the fifth, with zero
// subsystem ids, answers "Tarn 1100 U160 RAID". An unlisted chip 0999 falls through to the vendor
// rows: "Tarn OEM RAID Controller" for subsystem vendor 1D5B, else "Tarn RAID Controller".
const PciModelRow* findPciModel(uint32_t vendorID, uint32_t deviceID, uint32_t subVendorID, uint32_t subDeviceID) {
    for (const PciModelRow& row : kPciModelTable) {
        // This test has to come before the match: the end row has four zero ids, so idMatches()
        // would accept it for any controller and the caller would get a row with empty names
        // instead of null.
        if (isEndRow(row)) break;
        // All four ids must fit in the same row. A listed chip with subsystem vendor 1D5B but a
        // device other than 2001 gets its plain chip row, not the OEM row, since the chip row
        // stands earlier.
        if (idMatches(row.vendorID, vendorID) && idMatches(row.deviceID, deviceID) &&
            idMatches(row.subVendorID, subVendorID) && idMatches(row.subDeviceID, subDeviceID)) {
            // The loop variable is a reference, so this is the address of the table's own row and
            // not of a local copy.
            return &row;
        }
    }
    // Reached only for vendors other than 1D5A and 1D59, as both of those close with a row that
    // accepts any device.
    return nullptr;
}
