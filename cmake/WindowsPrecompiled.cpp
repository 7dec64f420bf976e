// The Windows flavour's carrier of the libraries' and programs' precompiled header (cmake/StorHelpers.cmake,
// stor_windows_pch): it is compiled once here and reused by every target of the flavour.
