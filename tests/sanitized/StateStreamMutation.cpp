// Seeded mutations of whole VST3 component states, the plug-in's chunk and the trailer JUCE's VST3 wrapper appends to
// it, restored as the wrapper restores them: the state copied into a heap block of its own size, the size worked out
// from the trailer without a check, then the processor's bound on that size and the state reader. This binary is
// built with AddressSanitizer and UndefinedBehaviourSanitizer, so a read past the block or undefined arithmetic on a
// hostile count ends the run with a report. Every mutant must be refused with the outputs as they were, or accepted
// as a session that writes a chunk which reads back and writes again byte for byte.
#include "Imprint/ReferenceAudio.h"
#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Plugin/WrapperState.h"
#include "V5/Session/FactoryPresets.h"
#include "V5/Session/Randomiser.h"
#include "V5/Session/SessionModel.h"
#include "V5/State/StateChunk.h"

#include "ByteMutator.h"
#include "ReferenceSamples.h"
#include "SessionSamples.h"
#include "StateChunkBuilder.h"
#include "StateOutputs.h"
#include "WrapperTrailer.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace vorlen;
using test::Bytes;
using v5::ReferenceAudio;
using v5::SessionModel;

// The reader makes a fresh session model of some 730 KB for every chunk it parses. AddressSanitizer maps each block
// that large afresh and unmaps it when it is freed, and on a virtual machine the page faults cost many times the
// parse. This binary keeps a few freed blocks of a model's size and hands them out again, poisoned while they wait,
// so that a use after free still ends the run with a report; everything else goes to the sanitizer's own operator
// new and delete, which are the next definitions after these.
namespace
{
class ModelBlocks
{
public:
    void* take() noexcept
    {
        if (count == 0)
            return nullptr;
        void* block = blocks[--count];
        ASAN_UNPOISON_MEMORY_REGION(block, sizeof(SessionModel));
        return block;
    }

    bool keep(void* block) noexcept
    {
        if (count == blocks.size())
            return false;
        ASAN_POISON_MEMORY_REGION(block, sizeof(SessionModel));
        blocks[count++] = block;
        return true;
    }

private:
    std::array<void*, 4> blocks {};
    std::size_t count = 0;
};

ModelBlocks modelBlocks;

template <class Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}
} // namespace

void* operator new(std::size_t size)
{
    static const auto sanitizerNew = next<void* (*) (std::size_t)>("_Znwm");
    if (size == sizeof(SessionModel))
        if (void* block = modelBlocks.take())
            return block;
    return sanitizerNew(size);
}

void operator delete(void* block) noexcept
{
    static const auto sanitizerDelete = next<void (*)(void*)>("_ZdlPv");
    sanitizerDelete(block);
}

void operator delete(void* block, std::size_t size) noexcept
{
    static const auto sanitizerDelete = next<void (*)(void*, std::size_t)>("_ZdlPvm");
    if (block != nullptr && size == sizeof(SessionModel) && modelBlocks.keep(block))
        return;
    sanitizerDelete(block, size);
}

namespace
{
namespace pi = v5::parameterIndex;

std::uint32_t u32At(const Bytes& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t b = 0; b < 4; ++b)
        value |= std::uint32_t { bytes[at + b] } << (8 * b);
    return value;
}

void setU32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    for (std::size_t b = 0; b < 4; ++b)
        bytes[at + b] = static_cast<std::uint8_t>(value >> (8 * b));
}

void reseal(Bytes& bytes)
{
    if (bytes.size() >= 4)
        setU32(bytes, bytes.size() - 4, v5::crc32(bytes.data(), bytes.size() - 4));
}

// Where the blocks and the counted fields of a version 22 chunk lie, as far as its framing holds: the walk stops at
// the first count or length that runs past the end, and keeps what it found before.
struct Fields
{
    std::vector<std::size_t> sounds;      // the first parameter word of each sound block
    std::vector<std::size_t> texts;       // the length words of identifiers and reference names
    std::vector<std::size_t> traceCounts; // each followed by the trace length and the points
    std::size_t referenceCount = 0;       // 0 when the walk did not reach it
    std::vector<std::size_t> references;  // the first word (the id) of each reference block
    std::vector<std::size_t> frameCounts; // each followed by its frames
    std::size_t end = 0;                  // where the walk stopped: the CRC when the whole chunk holds
};

class Walk
{
public:
    explicit Walk(const Bytes& chunk) : bytes(chunk) {}

    Fields fields()
    {
        Fields found;
        const std::size_t parameters = bytes.size() >= 16 ? std::min<std::uint32_t>(u32At(bytes, 12), 1024) : 0;
        at = 40;
        for (std::size_t s = 0; s < SessionModel::soundCount && sound(found, parameters); ++s)
        {
        }
        if (found.sounds.size() == SessionModel::soundCount && skip(4) && has(4))
        {
            found.referenceCount = at;
            const std::uint32_t count = u32At(bytes, at);
            at += 4;
            for (std::uint32_t r = 0; r < std::min<std::uint32_t>(count, 16) && reference(found); ++r)
            {
            }
        }
        found.end = at;
        return found;
    }

private:
    [[nodiscard]] bool has(std::uint64_t count) const { return at <= bytes.size() && count <= bytes.size() - at; }

    bool skip(std::uint64_t count)
    {
        if (! has(count))
            return false;
        at += static_cast<std::size_t>(count);
        return true;
    }

    bool text(Fields& found)
    {
        if (! has(4))
            return false;
        found.texts.push_back(at);
        const std::uint32_t length = u32At(bytes, at);
        return skip(4) && skip(length);
    }

    bool sound(Fields& found, std::size_t parameters)
    {
        const std::size_t start = at;
        if (! skip(4 * std::uint64_t { parameters }) || ! text(found) || ! skip(8) || ! text(found) || ! skip(4)
            || ! has(4))
            return false;
        found.traceCounts.push_back(at);
        const std::uint32_t points = u32At(bytes, at);
        if (! skip(12) || ! skip(16 * std::uint64_t { points }) || ! skip(188 + 4 + 100 + 8))
            return false;
        found.sounds.push_back(start);
        return true;
    }

    bool reference(Fields& found)
    {
        const std::size_t start = at;
        if (! skip(16) || ! text(found) || ! has(4))
            return false;
        found.frameCounts.push_back(at);
        const std::uint32_t frames = u32At(bytes, at);
        if (! skip(4) || ! skip(8 * std::uint64_t { frames }))
            return false;
        found.references.push_back(start);
        return true;
    }

    const Bytes& bytes;
    std::size_t at = 0;
};

// A valid chunk to mutate, and how many mutants of it to try.
struct Seed
{
    std::string name;
    Bytes chunk;
    int rounds = 0;
};

void setFactorySound(v5::SoundRecord& sound, std::size_t row)
{
    sound.parameters = v5::factoryPresetValues(row);
    if (row >= v5::firstFactoryRecipe)
    {
        sound.fieldGenerator = v5::FieldGenerator(v5::factoryFieldSeed(row));
        sound.randomState = v5::RandomState::forFactoryPreset(static_cast<std::uint32_t>(row));
    }
}

void setTrace(v5::TraceStore& trace, std::uint32_t points, double lengthBeats, std::uint32_t space)
{
    trace.count = points;
    trace.lengthBeats = lengthBeats;
    trace.space = space;
    for (std::uint32_t k = 0; k < points; ++k)
        trace.points[k] = { lengthBeats * k / points, 0.5f + 0.4f * std::sin(0.1f * static_cast<float>(k)),
                            static_cast<float>(k % 7) / 7.0f };
}

Seed written(std::string name, const SessionModel& model, const std::vector<ReferenceAudio>& references, int rounds)
{
    return { std::move(name), v5::writeSessionState(model, &references), rounds };
}

std::vector<Seed> seedSessions()
{
    std::vector<Seed> seeds;

    // Scenes, both compare slots, traces up to the 4,096 points a trace holds, moved random states and fields, two
    // references, and an algorithm and a motion shape this build does not have.
    {
        const auto references = test::someReferences();
        seeds.push_back(written("a rich session", *test::richSession(references), references, 3000));
    }

    // Factory sounds in four scenes and both compare slots, and three references of both channel counts in use.
    {
        const std::vector<ReferenceAudio> references { test::makeReference(8000, 1, 64, "mono"),
                                                       test::makeReference(44100, 2, 300, "stereo take"),
                                                       test::makeReference(48000, 2, 1000, "long-one") };
        auto model = SessionModel::create();
        for (const std::size_t s : { 0u, 1u, 4u, 8u, 9u, 10u })
            setFactorySound(model->sounds[s], s % 4);
        model->sounds[0].referenceId = references[1].id;
        model->sounds[4].referenceId = references[0].id;
        model->sounds[10].referenceId = references[2].id;
        model->sceneMask = 0x89;
        model->currentScene = 4;
        seeds.push_back(written("references and scenes", *model, references, 16000));
    }

    // Short traces in both spaces, quick to mutate, and a reference.
    {
        const std::vector<ReferenceAudio> references { test::makeReference(22050, 2, 128, "under") };
        auto model = SessionModel::create();
        setTrace(model->sounds[0].trace, 3, 2.0, v5::TraceStore::axisSpace);
        setTrace(model->sounds[2].trace, 40, 16.0, v5::TraceStore::fieldSpace);
        setTrace(model->sounds[3].trace, 1, 0.25, v5::TraceStore::axisSpace);
        model->sceneMask = 0x06;
        seeds.push_back(written("traces", *model, references, 12000));
    }

    // Factory recipes with their own fields and random streams, and a sound RANDOMIZE drew with EVOLVE armed.
    {
        auto model = SessionModel::create();
        setFactorySound(model->sounds[0], v5::firstFactoryRecipe);
        setFactorySound(model->sounds[1], 10);
        setFactorySound(model->sounds[2], v5::factoryPresetCount - 1);
        model->sceneMask = 0x03;
        model->currentScene = 2;

        auto& drawn = model->sounds[3];
        auto state = v5::RandomState::seeded(0x5EED'0F'57A7Eull);
        const auto settings = v5::randomizeSettings(v5::EngineSettings::fromSound(drawn.parameters),
                                                    v5::RandomSettings::fromSound(drawn.parameters), state, false, 64.0,
                                                    120.0, 4.0, {}, true);
        drawn.applyEngineSettings(settings);
        state.evolveArmed = true;
        state.nextEvolveBoundary = 68.0;
        state.evolveIntervalLength = 4.0;
        state.levelMemory = 0.25;
        drawn.randomState = state;
        model->sceneMask |= 0x04;
        seeds.push_back(written("recipes", *model, {}, 16000));
    }

    // A reference of exactly 60 seconds at 8 kHz: a frame more crosses the length limit. Some 4 MB, so few rounds.
    {
        const std::vector<ReferenceAudio> references { test::makeReference(8000, 1, 480000, "minute") };
        auto model = SessionModel::create();
        model->sounds[0].referenceId = references[0].id;
        seeds.push_back(written("a minute of reference", *model, references, 40));
    }
    return seeds;
}

// The shared edits, and edits that follow the chunk's framing: a count or length changed with what it counts, blocks
// swapped, repeated or dropped, counted fields set around their bounds.
class Mutator : public test::ByteMutator
{
public:
    using ByteMutator::ByteMutator;

    template <class T>
    const T& any(const std::vector<T>& items)
    {
        return items[below(items.size())];
    }

    // One change to the chunk; `others` are the other seeds, for splices.
    void mutate(Bytes& bytes, const std::vector<Seed>& others)
    {
        const Fields fields = Walk(bytes).fields();
        switch (below(14))
        {
            case 0: traceTogether(bytes, fields); break;
            case 1: textTogether(bytes, fields); break;
            case 2:
            case 3: framesTogether(bytes, fields); break;
            case 4: referencesTogether(bytes, fields); break;
            case 5: soundsTogether(bytes, fields, others); break;
            case 6: countField(bytes, fields); break;
            case 7: nudgeField(bytes, fields); break;
            case 8: flipBit(bytes); break;
            case 9: setByte(bytes); break;
            case 10: truncate(bytes); break;
            case 11: erase(bytes, 1, 64); break;
            case 12: splice(bytes, bytes); break;
            default: splice(bytes, any(others).chunk); break;
        }
    }

private:
    // A count word and the items it counts, changed together: points added after the last or taken from the end.
    void traceTogether(Bytes& bytes, const Fields& fields)
    {
        if (fields.traceCounts.empty())
            return;
        const auto at = any(fields.traceCounts);
        const std::uint32_t count = u32At(bytes, at);
        const std::uint32_t wanted =
            pick({ 0u, 1u, count + 1, count - 1, count + 1 + static_cast<std::uint32_t>(below(40)),
                   v5::TraceStore::capacity, v5::TraceStore::capacity + 1 });
        const auto pointsEnd = at + 12 + 16 * std::size_t { count };
        if (pointsEnd > bytes.size())
            return;
        if (wanted < count)
            bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at + 12 + 16 * std::size_t { wanted }),
                        bytes.begin() + static_cast<std::ptrdiff_t>(pointsEnd));
        else if (wanted - count <= 5000)
        {
            // Later points at even steps within the trace's length, or the last point repeated.
            double length = 0.0;
            std::memcpy(&length, bytes.data() + at + 4, sizeof length);
            const double last = count > 0 ? timeAt(bytes, pointsEnd - 16) : -1.0;
            const bool repeat = count > 0 && oneIn(4);
            Bytes points;
            for (std::uint32_t k = 1; k <= wanted - count; ++k)
            {
                const double time = last + (length - last) * k / (wanted - count + 1.0);
                for (std::size_t b = 0; b < 16; ++b)
                    points.push_back(repeat ? bytes[pointsEnd - 16 + b] : pointByte(time, b));
            }
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(pointsEnd), points.begin(), points.end());
        }
        setU32(bytes, at, wanted);
    }

    // An identifier or a name replaced with one of another length, with its length word.
    void textTogether(Bytes& bytes, const Fields& fields)
    {
        if (fields.texts.empty())
            return;
        const auto at = any(fields.texts);
        const std::uint32_t length = u32At(bytes, at);
        const auto wanted =
            pick({ 0u, 1u, length + 1, length - 1, 63u, 64u, 127u, 128u, static_cast<std::uint32_t>(below(140)) });
        if (wanted > 200 || at + 4 + std::size_t { length } > bytes.size())
            return;
        static constexpr char characters[] = "abcdefghijklmnopqrstuvwxyz0123456789._-";
        std::string text(wanted, 'a');
        for (auto& c : text)
            c = oneIn(60) ? static_cast<char>(anyByte()) : characters[below(sizeof characters - 1)];
        bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                    bytes.begin() + static_cast<std::ptrdiff_t>(at + 4 + length));
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4), text.begin(), text.end());
        setU32(bytes, at, wanted);
    }

    // A frame count and the frames, changed together; mostly with the id made the new content's fingerprint, so that
    // the other rules decide.
    void framesTogether(Bytes& bytes, const Fields& fields)
    {
        if (fields.references.empty())
            return;
        const auto r = below(fields.references.size());
        const auto start = fields.references[r];
        const auto at = fields.frameCounts[r];
        const std::uint32_t count = u32At(bytes, at);
        const std::uint32_t rate = u32At(bytes, start + 8);
        const std::uint32_t sixtySeconds = 60 * rate;
        auto wanted = pick({ 63u, 64u, 65u, count + 1, count - 1, count + 1 + static_cast<std::uint32_t>(below(300)),
                             count / 2, sixtySeconds, sixtySeconds + 1 });
        // Growing by megabytes costs time; the seed of a whole minute crosses that bound by a frame.
        if (wanted > count && wanted - count > 70000)
            wanted = count + 1;
        const auto framesEnd = at + 4 + 8 * std::size_t { count };
        if (framesEnd > bytes.size())
            return;
        if (wanted < count)
            bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4 + 8 * std::size_t { wanted }),
                        bytes.begin() + static_cast<std::ptrdiff_t>(framesEnd));
        else
        {
            Bytes frames(8 * std::size_t { wanted - count });
            const bool copyLast = count > 0 && ! oneIn(4);
            for (std::size_t b = 0; b < frames.size(); ++b)
                frames[b] = copyLast ? bytes[framesEnd - 8 + b % 8] : anyByte();
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(framesEnd), frames.begin(), frames.end());
        }
        setU32(bytes, at, wanted);
        if (! oneIn(4))
            refingerprint(bytes, start, at);
    }

    // A reference block repeated, dropped or moved, with the list's count.
    void referencesTogether(Bytes& bytes, const Fields& fields)
    {
        if (fields.references.empty())
            return;
        const auto r = below(fields.references.size());
        const auto start = fields.references[r];
        const auto end = r + 1 < fields.references.size() ? fields.references[r + 1] : fields.end;
        const Bytes block(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                          bytes.begin() + static_cast<std::ptrdiff_t>(end));
        const std::uint32_t count = u32At(bytes, fields.referenceCount);
        bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                    bytes.begin() + static_cast<std::ptrdiff_t>(end));
        switch (below(3))
        {
            case 0: setU32(bytes, fields.referenceCount, count - 1); break;
            case 1:
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(fields.references.front()), block.begin(),
                             block.end());
                break;
            default:
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(start), block.begin(), block.end());
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(start), block.begin(), block.end());
                setU32(bytes, fields.referenceCount, count + 1);
                break;
        }
    }

    // Two sound blocks swapped, or one replaced by a sound block of another seed.
    void soundsTogether(Bytes& bytes, const Fields& fields, const std::vector<Seed>& others)
    {
        if (fields.sounds.size() < SessionModel::soundCount || fields.referenceCount == 0)
            return;
        const auto blockOf = [](const Bytes& chunk, const Fields& f, std::size_t s)
        {
            const auto end = s + 1 < f.sounds.size() ? f.sounds[s + 1] : f.referenceCount - 4;
            return Bytes(chunk.begin() + static_cast<std::ptrdiff_t>(f.sounds[s]),
                         chunk.begin() + static_cast<std::ptrdiff_t>(end));
        };
        const auto s = below(SessionModel::soundCount);
        const Bytes& source = oneIn(2) ? bytes : any(others).chunk;
        const Fields sourceFields = Walk(source).fields();
        if (sourceFields.sounds.size() < SessionModel::soundCount || sourceFields.referenceCount == 0)
            return;
        const Bytes replacement = blockOf(source, sourceFields, below(SessionModel::soundCount));
        const Bytes replaced = blockOf(bytes, fields, s);
        bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(fields.sounds[s]),
                    bytes.begin() + static_cast<std::ptrdiff_t>(fields.sounds[s] + replaced.size()));
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(fields.sounds[s]), replacement.begin(),
                     replacement.end());
    }

    // A count, length or header word alone set to a value around a bound.
    void countField(Bytes& bytes, const Fields& fields)
    {
        std::vector<std::size_t> words { 4, 8, 12 };
        for (const auto* group : { &fields.texts, &fields.traceCounts, &fields.frameCounts })
            words.insert(words.end(), group->begin(), group->end());
        if (fields.referenceCount != 0)
            words.push_back(fields.referenceCount);
        const auto at = any(words);
        if (at + 4 > bytes.size())
            return;
        static const std::vector<std::uint32_t> values {
            0,    1,      7,       8,           9,           16,          18,          21,          22,
            63,   64,     67,      68,          69,          127,         128,         4095,        4096,
            4097, 480000, 4194304, 0x10000000u, 0x20000000u, 0x20000008u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu
        };
        setU32(bytes, at, any(values));
    }

    // A counted field or any aligned word moved by a little.
    void nudgeField(Bytes& bytes, const Fields& fields)
    {
        std::vector<std::size_t> words;
        for (const auto* group : { &fields.texts, &fields.traceCounts, &fields.frameCounts })
            words.insert(words.end(), group->begin(), group->end());
        if (words.empty() || oneIn(3))
            words.push_back(4 * below(bytes.size() / 4));
        const auto at = any(words);
        if (at + 4 > bytes.size())
            return;
        const auto delta = static_cast<std::uint32_t>(1 + below(32));
        setU32(bytes, at, oneIn(2) ? u32At(bytes, at) + delta : u32At(bytes, at) - delta);
    }

    // A stretch of `source` copied in, or written over what stands there.
    void splice(Bytes& bytes, const Bytes& source)
    {
        if (source.empty())
            return;
        const Bytes stretch = stretchOf(source, 700);
        const auto at = place(bytes);
        if (oneIn(2))
            insertAt(bytes, at, stretch);
        else
            std::copy_n(stretch.begin(), std::min(stretch.size(), bytes.size() - at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at));
    }

    std::uint32_t pick(std::initializer_list<std::uint32_t> values)
    {
        return *(values.begin() + static_cast<std::ptrdiff_t>(below(values.size())));
    }

    static double timeAt(const Bytes& bytes, std::size_t at)
    {
        double time = 0.0;
        std::memcpy(&time, bytes.data() + at, sizeof time);
        return time;
    }

    std::uint8_t pointByte(double time, std::size_t b)
    {
        std::uint8_t point[16];
        const float x = static_cast<float>(below(1000)) / 999.0f;
        const float y = oneIn(50) ? 1.5f : 0.25f;
        std::memcpy(point, &time, 8);
        std::memcpy(point + 8, &x, 4);
        std::memcpy(point + 12, &y, 4);
        return point[b];
    }

    static void refingerprint(Bytes& bytes, std::size_t start, std::size_t frameCountAt)
    {
        test::ReferenceContent content;
        content.sampleRate = u32At(bytes, start + 8);
        content.channels = u32At(bytes, start + 12);
        content.frames.resize(u32At(bytes, frameCountAt));
        if (! content.frames.empty())
            std::memcpy(content.frames.data(), bytes.data() + frameCountAt + 4, 8 * content.frames.size());
        const std::uint64_t id = test::fingerprintOf(content);
        for (std::size_t b = 0; b < 8; ++b)
            bytes[start + b] = static_cast<std::uint8_t>(id >> (8 * b));
    }
};

// The component state a project would hold for `chunk`: mostly the trailer as the wrapper writes it, sometimes with
// the private data that builds without a bypass parameter stored, sometimes none at all, and now and then a trailer
// whose size field lies, by a little or by megabytes (to cover a frame count that `claimed` frames enlarged).
Bytes componentState(const Bytes& chunk, std::uint32_t claimedFrames, Mutator& m)
{
    if (claimedFrames == 0 && m.oneIn(10))
        return chunk;
    Bytes privateData(m.oneIn(5) ? 1 + m.below(40) : 0);
    for (auto& b : privateData)
        b = m.anyByte();
    std::uint64_t sizeField = privateData.size();
    if (claimedFrames != 0)
        sizeField -= 8 * std::uint64_t { claimedFrames };
    else
        switch (m.below(16))
        {
            case 0: sizeField += 1 + m.below(40); break;
            case 1: sizeField -= 1 + m.below(40); break;
            case 2: sizeField -= 1 + m.below(std::size_t { 16 } << 20); break;
            case 3: sizeField = chunk.size() + privateData.size(); break; // the whole state: nothing is handed over
            case 4:
            {
                static const std::vector<std::uint64_t> values { 1ull << 31,       1ull << 32,      (1ull << 32) - 1,
                                                                 1ull << 63,       ~0ull,           ~0ull - 30,
                                                                 0 - (1ull << 31), 0 - (1ull << 32) };
                sizeField = m.any(values);
                break;
            }
            default: break;
        }
    auto state = test::withWrapperTrailer(chunk, privateData, sizeField);
    if (m.oneIn(40))
        state[state.size() - 1 - m.below(test::wrapperMagic.size())] ^= 0x01;
    return state;
}

// Where the ALGORITHM and MOTION SHAPE words of every sound lie in a chunk: the reader replaces either with the missing
// code when the identity stored beside it does not match.
std::vector<std::size_t> normalisedWords(const Bytes& chunk)
{
    std::vector<std::size_t> words;
    for (const auto start : Walk(chunk).fields().sounds)
        words.insert(words.end(),
                     { start + 4 * std::size_t { pi::algorithm }, start + 4 * std::size_t { pi::motionShape } });
    return words;
}

// The accepted session written again: it reads back and writes the same bytes, and it differs from the chunk that was
// read only where the reader normalises (the codes beside an identity that does not match them, the CRC), unless the
// chunk is of an older version or carried fewer parameters than are written.
::testing::AssertionResult roundTrips(const test::Outputs& accepted, test::Outputs& again, const std::uint8_t* chunk,
                                      std::size_t size, bool& exactly)
{
    const auto rewritten = v5::writeSessionState(*accepted.model, &accepted.references);
    if (rewritten.empty())
        return ::testing::AssertionFailure() << "an accepted session writes no chunk";
    if (! v5::readSessionState(rewritten.data(), static_cast<std::int64_t>(rewritten.size()), *again.model,
                               &again.references))
        return ::testing::AssertionFailure() << "the rewritten chunk is refused";
    const bool writesBack = v5::writeSessionState(*again.model, &again.references) == rewritten;
    again.restore();
    if (! writesBack)
        return ::testing::AssertionFailure() << "the rewritten chunk does not write back byte for byte";

    exactly = rewritten.size() == size && std::equal(rewritten.begin(), rewritten.end(), chunk);
    // A chunk of another version, or of 67 parameters, is written as the current version with 68.
    const Bytes header(chunk, chunk + std::min<std::size_t>(size, 16));
    const bool current = header.size() == 16 && u32At(header, 4) == 22 && u32At(header, 12) == v5::parameterCount;
    if (exactly || ! current)
        return ::testing::AssertionSuccess();
    if (rewritten.size() != size)
        return ::testing::AssertionFailure()
               << "the rewritten chunk has " << rewritten.size() << " bytes, not " << size;
    const auto allowed = normalisedWords(rewritten);
    for (std::size_t at = 0; at + 4 < size; ++at)
        if (rewritten[at] != chunk[at]
            && std::none_of(allowed.begin(), allowed.end(), [at](std::size_t w) { return at >= w && at < w + 4; }))
            return ::testing::AssertionFailure() << "the rewritten chunk differs at byte " << at;
    return ::testing::AssertionSuccess();
}

// The state in a heap block of exactly its size, as the wrapper reads a host's stream into one.
std::unique_ptr<std::uint8_t, decltype(&std::free)> heapCopy(const Bytes& state)
{
    std::unique_ptr<std::uint8_t, decltype(&std::free)> block(static_cast<std::uint8_t*>(std::malloc(state.size())),
                                                              &std::free);
    if (block != nullptr)
        std::memcpy(block.get(), state.data(), state.size());
    return block;
}

struct Tally
{
    int notHandedOver = 0;
    int beyondTheBlock = 0;
    int refused = 0;
    int accepted = 0;
    int acceptedExactly = 0;
};
} // namespace

TEST(StateStreamMutation, EveryMutantIsRefusedUntouchedOrRoundTrips)
{
    const auto seeds = seedSessions();
    for (const auto& seed : seeds)
    {
        SCOPED_TRACE(seed.name);
        ASSERT_FALSE(seed.chunk.empty());
        test::Outputs outputs;
        test::Outputs again;
        bool exactly = false;
        ASSERT_TRUE(v5::readSessionState(seed.chunk.data(), static_cast<std::int64_t>(seed.chunk.size()),
                                         *outputs.model, &outputs.references));
        ASSERT_TRUE(roundTrips(outputs, again, seed.chunk.data(), seed.chunk.size(), exactly));
        ASSERT_TRUE(exactly);
        ASSERT_EQ(Walk(seed.chunk).fields().end, seed.chunk.size() - 4) << "the walk follows the whole chunk";
    }

    Mutator mutator(0x5EED'57A7'E000ull);
    test::Outputs outputs;
    test::Outputs again;
    Tally tally;
    Bytes chunk;
    int round = 0;
    for (const auto& seed : seeds)
        for (int seedRound = 0; seedRound < seed.rounds; ++seedRound, ++round)
        {
            chunk = seed.chunk;
            const auto mutations = 1 + mutator.below(3);
            for (std::size_t m = 0; m < mutations; ++m)
                mutator.mutate(chunk, seeds);

            // The case of the crafted project: a frame count enlarged to cover what the lying trailer hands over.
            std::uint32_t claimedFrames = 0;
            if (const auto fields = Walk(chunk).fields(); ! fields.frameCounts.empty() && mutator.oneIn(12))
            {
                const auto at = mutator.any(fields.frameCounts);
                claimedFrames = static_cast<std::uint32_t>(1 + mutator.below(1'000'000));
                setU32(chunk, at, u32At(chunk, at) + claimedFrames);
            }
            if (! mutator.oneIn(8))
                reseal(chunk);

            // As the wrapper restores it: the state in a heap block of its own size, the size from its trailer.
            const auto state = componentState(chunk, claimedFrames, mutator);
            const auto handed = test::wrapperHandedSize(state.data(), state.size());
            if (state.empty() || ! handed)
            {
                ++tally.notHandedOver;
                continue;
            }
            const auto block = heapCopy(state);
            ASSERT_NE(block, nullptr);

            // As the processor takes it.
            if (*handed < 0 || ! v5::fitsHeapBlock(block.get(), *handed))
            {
                ++tally.beyondTheBlock;
                continue;
            }
            if (! v5::readSessionState(block.get(), *handed, *outputs.model, &outputs.references))
            {
                ASSERT_TRUE(outputs.untouched()) << "round " << round << ": refused, but the outputs changed";
                ++tally.refused;
                continue;
            }
            bool exactly = false;
            ASSERT_TRUE(roundTrips(outputs, again, block.get(), static_cast<std::size_t>(*handed), exactly))
                << "round " << round;
            ++tally.accepted;
            tally.acceptedExactly += exactly ? 1 : 0;
            outputs.restore();
        }

    // Every way through was taken.
    EXPECT_GT(tally.notHandedOver, 0);
    EXPECT_GT(tally.beyondTheBlock, 0);
    EXPECT_GT(tally.refused, 0);
    EXPECT_GT(tally.accepted, 0);
    EXPECT_GT(tally.acceptedExactly, 0);
    std::printf("%d mutants: %d not handed over, %d beyond the block, %d refused, %d accepted (%d byte for byte)\n",
                round, tally.notHandedOver, tally.beyondTheBlock, tally.refused, tally.accepted, tally.acceptedExactly);
}
