// The slot adapters' configuration memo: a control tick whose mapping equals the one an engine was last configured
// from leaves that engine as it is and gives the note follow of that configuration again; any change of the mapping
// configures the engine anew. An engine configured behind the adapter's back shows which ticks reached it.
#include "V5/Engine/SlotAdapters.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace vorlen::v5;

namespace
{
// Every value an engine was configured with, in its settings' order.
using Configured = std::vector<double>;

struct Row
{
    const char* name;
    NoteFollow (*configure)(SlotEngines&, const SlotMapping&);
    // Configures the slot's engines directly with their own defaults, as no record of this test maps them.
    void (*configureDefaults)(SlotEngines&);
    Configured (*configured)(const SlotEngines&);
};

Configured grainSettings(const SlotEngines& e)
{
    const auto s = e.multiGrain.getSettings();
    return { s.sizeSeconds, s.density, s.spreadSeconds, s.scatter, s.speed, static_cast<double>(s.seed) };
}

Configured repeatSettings(const TemporalRepeat& repeat)
{
    const auto s = repeat.getSettings();
    return { s.periodSeconds, s.seam, static_cast<double>(s.repeats) };
}

Configured degradeSettings(const DigitalDegrade& degrade)
{
    const auto s = degrade.getSettings();
    return { static_cast<double>(s.bits), s.clockRatio, s.jitter, s.slew, static_cast<double>(s.seed) };
}

const Row rows[] = {
    { "temporal repeat", TemporalRepeatSlot::configure, [](SlotEngines& e) { e.temporalRepeat.configure({}); },
      [](const SlotEngines& e) { return repeatSettings(e.temporalRepeat); } },
    { "read head", ReadHeadSlot::configure, [](SlotEngines& e) { e.readHead.configure({}); },
      [](const SlotEngines& e)
      {
          const auto s = e.readHead.getSettings();
          return Configured { s.delaySeconds, s.speed, s.widthSeconds };
      } },
    { "digital degrade", DigitalDegradeSlot::configure, [](SlotEngines& e) { e.degrade.configure({}); },
      [](const SlotEngines& e) { return degradeSettings(e.degrade); } },
    { "clocked repeat", ClockedRepeatSlot::configure,
      [](SlotEngines& e)
      {
          e.clockedRepeat.configure({});
          e.clockedDegrade.configure({});
      },
      [](const SlotEngines& e)
      {
          auto both = repeatSettings(e.clockedRepeat);
          const auto degrade = degradeSettings(e.clockedDegrade);
          both.insert(both.end(), degrade.begin(), degrade.end());
          return both;
      } },
    { "multi-grain", MultiGrainSlot::configure, [](SlotEngines& e) { e.multiGrain.configure({}); }, grainSettings },
    { "spectral freeze", SpectralFreezeSlot::configure,
      [](SlotEngines& e)
      {
          SpectralFreezeV2::Settings defaults;
          e.spectralFreeze->configure(defaults);
      },
      [](const SlotEngines& e)
      {
          const auto& s = e.spectralFreeze->getSettings();
          return Configured { s.freeze, s.intervalSeconds, s.tone, s.smear };
      } },
};

std::unique_ptr<SlotEngines> slotEngines()
{
    auto engines = std::make_unique<SlotEngines>();
    engines->spectralFreeze = std::make_unique<SpectralFreezeV2>();
    return engines;
}
} // namespace

TEST(SlotAdapters, UnchangedMappingsLeaveTheEngineAloneAndChangedOnesConfigureIt)
{
    const EngineSettings record { .varA = 0.3, .varB = 0.6, .varC = 0.7, .varD = 0.2, .seed = 99, .imprint = {} };
    const MidiNoteState notes;
    const NoteFollower follower(notes, 2.0);

    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        auto engines = slotEngines();
        const SlotMapping mapping { record, motionTarget::readSpeed, 0.25, follower };
        const NoteFollow first = row.configure(*engines, mapping);
        const Configured mapped = row.configured(*engines);
        row.configureDefaults(*engines);
        const Configured defaults = row.configured(*engines);
        ASSERT_NE(mapped, defaults) << "the record's mapping must show in the engine";

        // Control ticks with the same mapping: the engine keeps what it was given meanwhile.
        for (int tick = 0; tick < 3; ++tick)
        {
            const NoteFollow again = row.configure(*engines, mapping);
            EXPECT_EQ(row.configured(*engines), defaults) << "tick " << tick;
            EXPECT_EQ(again.value, first.value) << "tick " << tick;
            EXPECT_EQ(again.limited, first.limited) << "tick " << tick;
        }

        // A changed VAR, motion offset or seed configures the engine as a fresh one would be.
        for (const auto change : { 0, 1, 2 })
        {
            EngineSettings changed = record;
            double offset = mapping.offset;
            if (change == 0)
                changed.varB = 0.9;
            else if (change == 1)
                offset = -0.25;
            else
                changed.seed = 7;
            const SlotMapping changedMapping { changed, mapping.target, offset, follower };
            row.configureDefaults(*engines);
            row.configure(*engines, changedMapping);
            auto fresh = slotEngines();
            row.configure(*fresh, changedMapping);
            EXPECT_EQ(row.configured(*engines), row.configured(*fresh)) << "change " << change;
        }
    }
}
