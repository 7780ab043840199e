#include "StandardMidiFile.h"

#include "InputFile.h"

#include <algorithm>
#include <cstring>

namespace vorlen::v5::host
{
namespace
{
// Far larger than any real MIDI file; it bounds the event list (a few bytes of file per event).
constexpr std::uint64_t maxMidiFileBytes = std::uint64_t { 16 } << 20;

// Variable-length numbers have at most four bytes (up to 0x0fffffff).
constexpr int maxVariableLengthBytes = 4;

constexpr std::uint8_t tempoMetaType = 0x51;
constexpr std::uint8_t timeSignatureMetaType = 0x58;

enum class Kind : std::uint8_t
{
    shortMessage,  // status and up to two data bytes in `bytes`
    sysEx,         // F0 ... F7: the bytes after F0 are in the file
    tempo,         // microseconds per quarter note in `tempoMicroseconds`
    timeSignature, // only its time matters: it splits the tempo map like a tempo change does
    ignored        // other meta events, escapes: parsed over and never sent
};

struct FileEvent
{
    double ticks = 0.0; // summed as JUCE sums them, in a double
    Kind kind = Kind::ignored;
    bool forPlugin = false;
    std::uint8_t bytes[3] {};
    std::uint8_t size = 0;
    std::uint32_t payloadOffset = 0; // SysEx: data after F0, up to and including F7
    std::uint32_t payloadBytes = 0;
    std::uint32_t tempoMicroseconds = 0;

    // What JUCE's MidiMessage says of the same bytes; the per-track sort depends on it.
    bool isNoteOn() const { return kind == Kind::shortMessage && (bytes[0] & 0xf0) == 0x90 && bytes[2] != 0; }
    bool isNoteOff() const
    {
        return kind == Kind::shortMessage
               && ((bytes[0] & 0xf0) == 0x80 || ((bytes[0] & 0xf0) == 0x90 && bytes[2] == 0));
    }
};

// Length of a short message from its status byte, status included.
int shortMessageBytes(std::uint8_t status)
{
    if (status < 0xf0)
        return (status & 0xe0) == 0xc0 ? 2 : 3; // program change and channel pressure have one data byte

    switch (status)
    {
        case 0xf1:
        case 0xf3: return 2;
        case 0xf2: return 3;
        default: return 1;
    }
}

// Channel-voice messages and MTC quarter frames become VST3 events; their data bytes must be data
// bytes, or JUCE's conversion reads controller tables out of bounds. Other system messages have no
// VST3 event and would be dropped by the host anyway.
bool isSafeShortMessage(const FileEvent& event)
{
    if (event.bytes[0] >= 0xf0 && event.bytes[0] != 0xf1)
        return false;

    for (int i = 1; i < event.size; ++i)
        if (event.bytes[i] >= 0x80)
            return false;

    return true;
}

// The bytes of one track chunk, read front to back; a read past the chunk's end is refused.
class TrackReader
{
public:
    TrackReader(const InputFile& inputFile, std::uint64_t start, std::uint64_t length)
        : file(inputFile), position(start), end(start + length)
    {
    }

    bool atEnd() const { return position >= end; }
    std::uint64_t offset() const { return position; }
    const std::uint8_t* bytesAt(std::uint64_t fileOffset) const { return file.data() + fileOffset; }

    [[noreturn]] void reject(const juce::String& reason) const { file.reject(reason); }

    std::uint8_t peek(const char* what) const
    {
        if (position >= end)
            file.reject(juce::String("the track ends inside ") + what);

        return file.data()[position];
    }

    std::uint8_t take(const char* what)
    {
        const auto byte = peek(what);
        ++position;
        return byte;
    }

    std::uint32_t readVariableLength(const char* what)
    {
        std::uint32_t value = 0;

        for (int i = 0; i < maxVariableLengthBytes; ++i)
        {
            const auto byte = take(what);
            value = (value << 7) | (byte & 0x7fu);

            if ((byte & 0x80) == 0)
                return value;
        }

        file.reject(juce::String(what) + " longer than four bytes");
    }

    void skip(std::uint32_t bytes, const char* what)
    {
        if (bytes > end - position)
            file.reject(juce::String(what) + " running past the end of its track");

        position += bytes;
    }

private:
    const InputFile& file;
    std::uint64_t position, end;
};

// Channel messages set the running status; system messages, SysEx and meta events leave it.
bool isChannelStatus(std::uint8_t status)
{
    return status >= 0x80 && status < 0xf0;
}

// The event's status byte, or the running status where the event starts with a data byte: JUCE keeps the
// last channel status across SysEx and meta events too.
std::uint8_t readStatus(TrackReader& reader, std::uint8_t runningStatus)
{
    if (reader.peek("an event") >= 0x80)
        return reader.take("an event");

    if (runningStatus == 0)
        reader.reject("a data byte where a status byte belongs");

    return runningStatus;
}

void readShortMessage(TrackReader& reader, FileEvent& event, std::uint8_t status)
{
    event.kind = Kind::shortMessage;
    event.size = static_cast<std::uint8_t>(shortMessageBytes(status));
    event.bytes[0] = status;

    for (int i = 1; i < event.size; ++i)
        event.bytes[i] = reader.take("a MIDI message");

    event.forPlugin = isSafeShortMessage(event);
}

void readSysEx(TrackReader& reader, FileEvent& event)
{
    const auto length = reader.readVariableLength("a SysEx length");
    const auto start = reader.offset();
    reader.skip(length, "a SysEx message");

    event.kind = Kind::sysEx;
    event.payloadOffset = static_cast<std::uint32_t>(start);
    event.payloadBytes = length;

    // Only a complete message goes on: data bytes closed by F7. A packet continued by escapes, or one
    // too short for its framing, would reach JUCE's conversion with a negative size.
    const auto* payload = reader.bytesAt(start);
    event.forPlugin = length >= 1 && payload[length - 1] == 0xf7
                      && std::all_of(payload, payload + length - 1, [](auto byte) { return byte < 0x80; });
}

void readMeta(TrackReader& reader, FileEvent& event)
{
    const auto type = reader.take("a meta event");
    const auto length = reader.readVariableLength("a meta event length");
    const auto start = reader.offset();
    reader.skip(length, "a meta event");

    if (type == tempoMetaType)
    {
        if (length < 3)
            reader.reject("a tempo event of " + juce::String(length) + " bytes");

        const auto* d = reader.bytesAt(start);
        event.kind = Kind::tempo;
        event.tempoMicroseconds =
            (static_cast<std::uint32_t>(d[0]) << 16) | (static_cast<std::uint32_t>(d[1]) << 8) | d[2];
    }
    else if (type == timeSignatureMetaType)
    {
        event.kind = Kind::timeSignature;
    }
}

void readEvent(TrackReader& reader, FileEvent& event, std::uint8_t status)
{
    if (status == 0xf0)
        readSysEx(reader, event);
    else if (status == 0xf7)
        reader.skip(reader.readVariableLength("an escape length"), "an escape");
    else if (status == 0xff)
        readMeta(reader, event);
    else
        readShortMessage(reader, event, status);
}

// The events of one MTrk chunk in file order, their times summed in ticks.
std::vector<FileEvent> parseTrack(const InputFile& file, std::uint64_t start, std::uint64_t length)
{
    TrackReader reader(file, start, length);
    std::vector<FileEvent> events;
    double ticks = 0.0;
    std::uint8_t runningStatus = 0;

    while (! reader.atEnd())
    {
        ticks += static_cast<double>(reader.readVariableLength("a delta time"));

        FileEvent event;
        event.ticks = ticks;
        const auto status = readStatus(reader, runningStatus);
        readEvent(reader, event, status);

        if (isChannelStatus(status))
            runningStatus = status;

        events.push_back(event);
    }

    return events;
}

std::uint16_t be16(const std::uint8_t* p)
{
    return juce::ByteOrder::bigEndianShort(p);
}
std::uint32_t be32(const std::uint8_t* p)
{
    return juce::ByteOrder::bigEndianInt(p);
}

// Ticks to seconds. With ticks per quarter note, the tempo map is a list of breakpoints (every tempo and
// time-signature event, as in JUCE's MidiFile) with the seconds reached at each; the sums and products
// are JUCE's, in JUCE's order, so the times are bit-identical, but each event costs a binary search
// instead of a walk through the whole map.
class TempoMap
{
public:
    TempoMap(std::int16_t timeFormat, const std::vector<std::vector<FileEvent>>& tracks) : format(timeFormat)
    {
        if (format < 0)
            return;

        // Tempo events of all tracks in track order, then time signatures, kept in that order per tick.
        std::vector<const FileEvent*> changes;
        for (const auto kind : { Kind::tempo, Kind::timeSignature })
            for (const auto& track : tracks)
                for (const auto& event : track)
                    if (event.kind == kind)
                        changes.push_back(&event);

        std::stable_sort(changes.begin(), changes.end(), [](auto* a, auto* b) { return a->ticks < b->ticks; });

        const auto quarterNotesPerTick = 1.0 / (format & 0x7fff);
        Breakpoint current { 0.0, 0.0, 0.5 * quarterNotesPerTick }; // 120 BPM until the first tempo event

        for (std::size_t i = 0; i < changes.size();)
        {
            const auto ticks = changes[i]->ticks;
            current.seconds += (ticks - current.ticks) * current.secondsPerTick;
            current.ticks = ticks;

            // The last tempo event at one tick wins.
            for (; i < changes.size() && changes[i]->ticks == ticks; ++i)
                if (changes[i]->kind == Kind::tempo)
                    current.secondsPerTick = quarterNotesPerTick * (changes[i]->tempoMicroseconds / 1000000.0);

            breakpoints.push_back(current);
        }
    }

    double toSeconds(double ticks) const
    {
        if (format < 0)
            return ticks / (-(format >> 8) * (format & 0xff));

        // The last breakpoint strictly before the event; none means the start at 120 BPM.
        const auto after = std::lower_bound(breakpoints.begin(), breakpoints.end(), ticks,
                                            [](const Breakpoint& b, double t) { return b.ticks < t; });

        if (after == breakpoints.begin())
            return ticks * (0.5 * (1.0 / (format & 0x7fff)));

        const auto& b = *std::prev(after);
        return b.seconds + (ticks - b.ticks) * b.secondsPerTick;
    }

private:
    struct Breakpoint
    {
        double ticks, seconds, secondsPerTick;
    };

    std::int16_t format;
    std::vector<Breakpoint> breakpoints;
};

juce::MidiMessage toMessage(const InputFile& file, const FileEvent& event)
{
    if (event.kind == Kind::sysEx)
        return juce::MidiMessage::createSysExMessage(file.data() + event.payloadOffset,
                                                     static_cast<int>(event.payloadBytes) - 1);

    return juce::MidiMessage(event.bytes, event.size);
}
// Where the MThd header starts: a RIFF-wrapped (RMID) file has it a few words in, where JUCE's reader
// looks for it.
std::uint64_t headerOffset(const InputFile& file)
{
    const auto* bytes = file.data();

    if (file.contains(0, 4) && std::memcmp(bytes, "RIFF", 4) == 0)
        for (std::uint64_t word = 4; word <= 32 && file.contains(word, 4); word += 4)
            if (std::memcmp(bytes + word, "MThd", 4) == 0)
                return word;

    return 0;
}

// SMPTE: the high byte is minus the frame rate, the low byte the ticks per frame.
void checkSmpteDivision(const InputFile& file, std::int16_t timeFormat)
{
    const auto framesPerSecond = -(timeFormat >> 8);
    const auto ticksPerFrame = timeFormat & 0xff;
    const bool knownFrameRate =
        framesPerSecond == 24 || framesPerSecond == 25 || framesPerSecond == 29 || framesPerSecond == 30;

    if (! knownFrameRate || ticksPerFrame == 0)
        file.reject("SMPTE division of " + juce::String(framesPerSecond) + " frames per second and "
                    + juce::String(ticksPerFrame) + " ticks per frame");
}

struct MidiHeader
{
    std::uint16_t numTracks = 0;
    std::int16_t timeFormat = 0; // ticks per quarter note, or an SMPTE division when negative
    std::uint64_t firstChunk = 0;
};

MidiHeader readHeader(const InputFile& file)
{
    const auto* bytes = file.data();
    auto position = headerOffset(file);

    if (! file.contains(position, 8) || std::memcmp(bytes + position, "MThd", 4) != 0)
        file.reject("no MThd header");

    const auto headerBytes = be32(bytes + position + 4);
    position += 8;

    if (headerBytes < 6 || ! file.contains(position, headerBytes))
        file.reject("a header of " + juce::String(headerBytes) + " bytes");

    const auto fileType = be16(bytes + position);
    MidiHeader header;
    header.numTracks = be16(bytes + position + 2);
    header.timeFormat = static_cast<std::int16_t>(be16(bytes + position + 4));
    header.firstChunk = position + headerBytes;

    if (fileType > 2 || (fileType == 0 && header.numTracks != 1))
        file.reject("file type " + juce::String(fileType) + " with " + juce::String(header.numTracks) + " tracks");

    if (header.timeFormat == 0)
        file.reject("0 ticks per quarter note");

    if (header.timeFormat < 0)
        checkSmpteDivision(file, header.timeFormat);

    return header;
}

// JUCE's reader puts note-offs before note-ons at the same tick with this (non-strict) order, so the same
// sort over the same events gives the same sequence.
void sortTrack(std::vector<FileEvent>& events)
{
    std::stable_sort(events.begin(), events.end(),
                     [](const FileEvent& a, const FileEvent& b)
                     {
                         if (a.ticks < b.ticks)
                             return true;
                         if (b.ticks < a.ticks)
                             return false;
                         return a.isNoteOff() && b.isNoteOn();
                     });
}

// Every chunk counts as a track, as the header's count does; chunks other than MTrk are skipped. The last
// track must end the file.
std::vector<std::vector<FileEvent>> readTracks(const InputFile& file, const MidiHeader& header)
{
    const auto* bytes = file.data();
    auto position = header.firstChunk;
    std::vector<std::vector<FileEvent>> tracks;

    for (int track = 0; track < header.numTracks; ++track)
    {
        if (! file.contains(position, 8))
            file.reject("the file ends before track " + juce::String(track + 1) + " of "
                        + juce::String(header.numTracks));

        const auto chunkBytes = be32(bytes + position + 4);

        if (! file.contains(position + 8, chunkBytes))
            file.reject("track " + juce::String(track + 1) + " runs past the end of the file");

        if (std::memcmp(bytes + position, "MTrk", 4) == 0)
        {
            auto events = parseTrack(file, position + 8, chunkBytes);
            sortTrack(events);
            tracks.push_back(std::move(events));
        }

        position += 8 + static_cast<std::uint64_t>(chunkBytes);
    }

    if (position != file.size())
        file.reject(juce::String(static_cast<juce::int64>(file.size() - position)) + " bytes after the last track");

    return tracks;
}
} // namespace

std::vector<TimedMidiMessage> readStandardMidiFile(const juce::String& path)
{
    const InputFile file(path, "MIDI", maxMidiFileBytes);
    const auto header = readHeader(file);
    const auto tracks = readTracks(file, header);

    const TempoMap tempoMap(header.timeFormat, tracks);
    std::vector<TimedMidiMessage> messages;

    for (const auto& track : tracks)
        for (const auto& event : track)
            if (event.forPlugin)
                messages.push_back({ tempoMap.toSeconds(event.ticks), toMessage(file, event) });

    // Merged in time order, earlier tracks first at equal times, as adding them one by one to a JUCE
    // sequence does.
    std::stable_sort(messages.begin(), messages.end(),
                     [](const auto& a, const auto& b) { return a.seconds < b.seconds; });
    return messages;
}
} // namespace vorlen::v5::host
