// How the bridge comes by its library object. stortarn makes a TarnLib; a test build of the same natives
// supplies a library of its own.
#pragma once

class StorLib;

// A new library object, or null when none can be made. Never throws.
StorLib* createLibraryObject();
