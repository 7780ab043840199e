// The performance field's session operations. They run on the message thread with the session mutex held; the audio
// thread takes the new landscape over with the next snapshot and never enters this file.
#include "V5/Plugin/Processor.h"

namespace vorlen::v5
{
bool Processor::newField()
{
    return regenerateField(false);
}

bool Processor::variateField()
{
    return regenerateField(true);
}

// LOCK SEED does not hold the field: its landscape has a stream of its own.
bool Processor::regenerateField(bool variate)
{
    const auto operation = [&]
    {
        pushHistory();
        sessionModel->sounds[SessionModel::currentSound].fieldGenerator.regenerate(variate);
        setHostParameter(parameterIndex::fieldEnabled, 1.0f, false);
        finishSoundEdit();
        return true;
    };
    return runSynchronised(false, operation);
}
} // namespace vorlen::v5
