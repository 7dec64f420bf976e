// tarncfg: configures Tarn controllers from the console, one command per run.
#include "tarncfg/Tarncfg.h"
#include "tarncfg/app/SdkLibraryProvider.h"

int main(int argc, char** argv) {
    SdkLibraryProvider provider;
    return runTarncfg(argc, argv, provider);
}
