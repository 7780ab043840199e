#pragma once

#include "Imprint/PreparedImprint.h"

#include <array>
#include <cstdint>

namespace vorlen::v5
{
// Where an imprint engine's change of reference stands: the reference that sounds, the one fading in (0 when no fade
// runs), whether another waits, and the fade's length in samples.
struct ReferenceFadeState
{
    std::uint64_t sounding = 0;
    std::uint64_t incoming = 0;
    bool pending = false;
    std::uint32_t lengthSamples = 0;

    [[nodiscard]] bool fading() const noexcept { return incoming != 0; }
};

// Two players of references (the voices or banks of an imprint engine), the one that sounds, the fade from it to the
// other and the reference that waits for that fade's end. References are told apart by their id alone. Each player
// holds its reference as `imprint`. Runs on the audio thread with its engine; it never allocates.
template <typename Player>
class ReferenceFade
{
public:
    std::array<Player, 2> players;

    void setLength(std::uint32_t samples) noexcept { length = samples; }

    // The first player sounds, no fade runs and nothing waits.
    void restart() noexcept
    {
        active = 0;
        position = length;
        pendingSet = false;
        pending = PreparedImprint {};
    }

    // A new reference: loaded into the sounding player when that plays none, held back while a fade runs, else
    // loaded into the other player, which fades in. load(player, imprint) copies it in.
    template <typename Load>
    void take(const PreparedImprint& imprint, Load&& load) noexcept
    {
        if (! sounding().imprint.valid)
        {
            load(sounding(), imprint);
        }
        else if (fading())
        {
            pending = imprint;
            pendingSet = true;
        }
        else
        {
            load(incoming(), imprint);
            position = 0;
        }
    }

    // One sample of a running fade. At its end the other player sounds; a waiting reference that it does not play
    // already is loaded into the player just left and fades in.
    template <typename Load>
    void step(Load&& load) noexcept
    {
        if (! fading() || ++position < length)
            return;
        active = 1 - active;
        if (! pendingSet)
            return;
        pendingSet = false;
        if (pending.referenceId != sounding().imprint.referenceId)
        {
            load(incoming(), pending);
            position = 0;
        }
    }

    [[nodiscard]] bool fading() const noexcept { return position < length; }
    [[nodiscard]] ReferenceFadeState state() const noexcept
    {
        return { sounding().imprint.referenceId, fading() ? incoming().imprint.referenceId : 0, pendingSet, length };
    }

    // The smoothstep weight of the incoming player, (3 - 2 r) r^2, at r = position / length, or at the position the
    // next step reaches.
    [[nodiscard]] double weight() const noexcept { return smoothstep(position); }
    [[nodiscard]] double weightAfterStep() const noexcept { return smoothstep(position + 1); }

    [[nodiscard]] Player& sounding() noexcept { return players[active]; }
    [[nodiscard]] const Player& sounding() const noexcept { return players[active]; }
    // The player fading in, or the one standing by.
    [[nodiscard]] Player& incoming() noexcept { return players[1 - active]; }
    [[nodiscard]] const Player& incoming() const noexcept { return players[1 - active]; }

private:
    [[nodiscard]] double smoothstep(std::uint32_t at) const noexcept
    {
        const double r = static_cast<double>(at) / static_cast<double>(length);
        return (3.0 - 2.0 * r) * r * r;
    }

    PreparedImprint pending;
    std::uint32_t active = 0;
    std::uint32_t position = 2;
    std::uint32_t length = 2;
    bool pendingSet = false;
};
} // namespace vorlen::v5
