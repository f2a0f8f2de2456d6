/*
 * Calls the bound library's identity entry point, if it exports one, and copies the reported name
 * and version; a missing entry point or null field yields nothing.
 */
#include "BoundLibrary.h"

#include "SimulatorIdentity.h"

namespace BoundLibrary {

std::optional<TSimulatorIdentity> Simulator()
{
    const auto identify = reinterpret_cast<TPellixSimIdentityProc>(EntryPoint(PELLIXSIM_IDENTITY_ENTRY));
    const TPellixSimIdentity *identity = identify ? identify() : nullptr;
    if (!identity || !identity->Name || !identity->Version)
        return std::nullopt;
    return TSimulatorIdentity{QString::fromUtf8(identity->Name), QString::fromUtf8(identity->Version)};
}

} // namespace BoundLibrary
