#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlen::v5
{
// What the session host asks of the plug-in layer that serves it: the host parameters. The processor implements it.
// Called on the message thread (or the reference loader's worker) with the session mutex held, never on the audio
// thread.
class SessionPort
{
public:
    // The host word of one parameter (`ParameterWord`).
    virtual std::uint64_t parameterWord(std::size_t index) const noexcept = 0;
    // A plug-in write of one parameter inside a gesture, which notifies the host and the parameter listeners. With raw
    // set the value goes through the host-write path unchanged; otherwise it carries the plug-in mark.
    virtual void writeParameter(std::size_t index, float value, bool raw) = 0;

protected:
    ~SessionPort() = default;
};
} // namespace vorlen::v5
