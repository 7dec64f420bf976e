// How the console tool obtains its controller library: the holder creates a Tarn library and hands out the
// link. The holder never deletes the library; its user decides how long the library lives.
#pragma once

class StorLib;

class StorLibSDK {
public:
    // Creates the library; the link stays null when the creation failed.
    StorLibSDK();
    StorLibSDK(const StorLibSDK&) = default;
    // Copies the link only.
    StorLibSDK& operator=(const StorLibSDK&) = default;
    ~StorLibSDK() = default;

    StorLib* getLibHandle() const { return library; }

private:
    StorLib* library = nullptr;
};
