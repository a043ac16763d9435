/*
 * Describes the effect as a list of PiPL properties and exports them as serialized bytes. Version
 * and flags come from the constants that globalSetup also reports, so the host reads the same
 * values in both places.
 */
#include "entry/pipl.h"

#include "entry/identity.h"

namespace vorlen {

std::vector<pipl::Property> piplProperties() {
    using namespace pipl;
    // The 2, 0 given for PIAE_PiPL_Version is the version of the property-list format and does not
    // follow the effect's own version.
    return {
        longProperty(PIKindProperty, kAEEffectKind),
        pascalStringProperty(PINameProperty, kDisplayName),
        pascalStringProperty(PICategoryProperty, kCategory),
        cStringProperty(PICodeWin64X86Property, kEntryPointName),
        versionProperty(PIAE_PiPL_Version, 2, 0),
        versionProperty(PIAE_Effect_Spec_Version, static_cast<int16_t>(kSdkVersionMajor),
                        static_cast<int16_t>(kSdkVersionMinor)),
        longProperty(PIAE_Effect_Version, kEffectVersion),
        longProperty(PIAE_Effect_Info_Flags, 0),
        longProperty(PIAE_Effect_Global_OutFlags, static_cast<uint32_t>(kOutFlags)),
        longProperty(PIAE_Effect_Global_OutFlags_2, static_cast<uint32_t>(kOutFlags2)),
        pascalStringProperty(PIAE_Effect_Match_Name, kMatchName),
        longProperty(PIAE_Reserved_Info, static_cast<uint32_t>(kReservedInfo)),
    };
}

}  // namespace vorlen

extern "C" const unsigned char* VorlenPiPLResource(uint32_t* size) {
    // Built once; the bytes live for the life of the process.
    static const std::vector<uint8_t> bytes = pipl::serialize(vorlen::piplProperties());
    // A null `size` is allowed and only skips the length. The returned bytes belong to the module,
    // so the caller must not free them.
    if (size) *size = static_cast<uint32_t>(bytes.size());
    return bytes.data();
}
