// The JUCE side of reference loading: the file opened and decoded on the worker thread that calls the load (in the
// plug-in layer, as it needs JUCE's readers), then committed by the session host and its outcome worded for the editor.
// The guards, selecting, clearing and listing references are the session host's. The audio thread never enters this
// file.
#include "V5/Plugin/Processor.h"

#include "Imprint/Loading/ReferenceFile.h"

namespace vorlen::v5
{
namespace
{
namespace text = referenceLoadText;

juce::Result failure(const char* message)
{
    return juce::Result::fail(message);
}

// The editor's words for a commit's outcome.
juce::Result resultOf(ReferenceCommit commit)
{
    switch (commit)
    {
        case ReferenceCommit::adopted: return juce::Result::ok();
        case ReferenceCommit::cancelled: return failure(text::cancelled);
        case ReferenceCommit::invalid: return failure(text::invalid);
        case ReferenceCommit::collision: return failure(text::collision);
        case ReferenceCommit::noImprint: return failure(text::noImprint);
        case ReferenceCommit::bankFull: return failure(text::bankFull);
        case ReferenceCommit::overBudget: return failure(text::overBudget);
        case ReferenceCommit::analysisCancelled: return failure(text::analysisCancelled);
    }
    return failure(text::invalid);
}
} // namespace

juce::Result Processor::loadReferenceFile(const juce::File& file, const SourceLoadGuard& guard)
{
    if (! sessionHost.isReferenceRequestCurrent(guard))
        return failure(text::cancelled);

    auto opened = openReferenceFile(file);
    if (opened.result.failed())
        return opened.result;

    ReferenceAudio reference;
    bool decodeFailed = false;
    const auto decoded = decodeReference(opened.reader.get(), reference, file, guard, decodeFailed, opened.wavStream);
    const bool readerCreated = opened.reader != nullptr;
    // The file is closed before the analysis.
    opened.reader.reset();

    if (decoded.failed())
    {
        // libmpg123 is the only MP3 decoder (JUCE's MP3 reader is not safe to show a file): where a second decoder
        // would be tried, its error is reported as the import's.
        if (opened.mp3 && (! readerCreated || decodeFailed))
            return juce::Result::fail(text::mp3Prefix + decoded.getErrorMessage());
        return decoded;
    }

    return commitReference(std::move(reference), guard);
}

juce::Result Processor::decodeReference(juce::AudioFormatReader* reader, ReferenceAudio& reference,
                                        const juce::File& file, const SourceLoadGuard& guard, bool& decodeFailed,
                                        const WavSourceStream* wavStream)
{
    return decodeReferenceAudio(
        reader, reference, file, [&] { return sessionHost.isReferenceRequestCurrent(guard); }, decodeFailed, wavStream);
}

juce::Result Processor::commitReference(ReferenceAudio&& reference, const SourceLoadGuard& guard)
{
    return resultOf(sessionHost.commitReference(std::move(reference), guard));
}
} // namespace vorlen::v5
