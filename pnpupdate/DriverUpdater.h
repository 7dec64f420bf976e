// Refreshes Plug and Play drivers from a folder of INF files.
#pragma once

// Offers every PCI hardware id that the folder's INF files list to the driver installer, forcing the
// install from that INF, and prints one line per successful update and the total on standard output.
// Answers 0 when at least one driver was updated, 1 otherwise (also when the folder cannot be listed).
int updateDriversFromInfFolder(const char* folder);
