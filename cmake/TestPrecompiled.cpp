// The Windows flavour's carrier of the test programs' precompiled header (cmake/StorHelpers.cmake): the Linux
// test programs share cmake/TestMachineRoot.cpp for it, which the Windows flavour does not use.
