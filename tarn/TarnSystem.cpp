/*
 * Ties the Tarn tree root and feature block to the shared base classes: discovery and counting are
 * delegated to the discovery functions, and the features are written out from a fixed table.
 */
#include "tarn/TarnSystem.h"

#include "storlib/Debug.h"
#include "storlib/Writer.h"
#include "tarn/TarnDiscovery.h"
#include "tarn/TarnNames.h"

using tarnnames::named;

TarnSystem::TarnSystem() { traceConstruct("TarnSystem"); }

TarnSystem::~TarnSystem() { traceDestruct("TarnSystem"); }

// Falls back to the base class, so a Tarn object also answers to the names its bases accept.
bool TarnSystem::isInstanceOf(const char* name) const { return named(name, "TarnSystem") || System::isInstanceOf(name); }

int TarnSystem::getControllerCount() { return countTarnControllers(); }

Ret TarnSystem::rescan() {
    // Filled in by discovery through the pointer; it is the only answer passed on to the caller.
    Ret failure;
    discoverTarnControllers(this, &failure);
    return failure;
}

TarnAdapterFeatures::TarnAdapterFeatures() { traceConstruct("TarnAdapterFeatures"); }

TarnAdapterFeatures::~TarnAdapterFeatures() { traceDestruct("TarnAdapterFeatures"); }

bool TarnAdapterFeatures::isInstanceOf(const char* name) const {
    return named(name, "TarnAdapterFeatures") || AdapterFeatures::isInstanceOf(name);
}

void TarnAdapterFeatures::writeTo(Writer* writer) const {
    static const struct {
        const char* attribute;
        FeatureEnum feature;
    } kWritten[] = {
        {"featRaid0", featRaid0},
        {"featRaid1", featRaid1},
        {"featRaid10", featRaid10},
        {"featUltra160Scsi", featUltra160Scsi},
        {"featUltra320Scsi", featUltra320Scsi},
        {"featSATA150", featSATA150},
        {"featSimpleVolume", featSimpleVolume},
        {"featQuickInit", featQuickInit},
        {"featEnableHDDCache", featEnableHDDCache},
        {"featDDFCoercion", featDDFCoercion},
        {"featDataScrubbing", featDataScrubbing},
        {"featAutoRebuild", featAutoRebuild},
        {"featFlashBios", featFlashBios},
        {"featDownDrive", featDownDrive},
    };
    // Attributes come out in table order. A feature without a row is not written here, even when
    // it is set.
    for (const auto& w : kWritten) writer->writeAttribute(w.attribute, getFeature(w.feature));
}
