#include "V5/Session/SessionModel.h"

namespace vorlen::v5
{
std::unique_ptr<SessionModel> SessionModel::create()
{
    // Value-initialisation zero-fills the whole block, padding included, before the members take their defaults.
    return std::make_unique<SessionModel>();
}

bool SessionModel::upgradeSupersededAlgorithms() noexcept
{
    bool changed = false;
    for (auto& sound : sounds)
        if (sound.upgradeSupersededAlgorithmAndIdentity())
            changed = true;

    return changed;
}
} // namespace vorlen::v5
