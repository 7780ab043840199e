// The reference file chooser and the load worker. A file comes from the chooser on the browser's reference page or
// from a drop on the browser; one worker thread at a time runs the processor's load and posts its result back.
// Everything but the worker's body runs on the message thread; the worker touches no member of the editor.
#include "Editor/Editor.h"

#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Parameters/SlotTable.h"
#include "V5/Plugin/Processor.h"

namespace vorlen::v5
{
namespace pi = parameterIndex;

namespace
{
// The operating system's file dialog, replaced at each opening.
class NativeReferencePicker : public Editor::ReferenceFilePicker
{
public:
    void open(std::function<void(const juce::File&)> done) override
    {
        fileChooser =
            std::make_unique<juce::FileChooser>("Choose a sample reference for Sample Imprint", juce::File(),
                                                "*.wav;*.aif;*.aiff;*.flac;*.ogg;*.mp3", true, false, nullptr);
        fileChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                 [done = std::move(done)](const juce::FileChooser& chooser)
                                 { done(chooser.getResult()); });
    }

private:
    std::unique_ptr<juce::FileChooser> fileChooser;
};

// Shown when the worker cannot start: the load never began, so the reference is the one before.
constexpr const char* workerFailedText = "Could not start the reference analysis; current reference retained.";
} // namespace

std::unique_ptr<Editor::ReferenceFilePicker> Editor::nativeReferencePicker()
{
    return std::make_unique<NativeReferencePicker>();
}

void Editor::setReferenceFilePicker(std::unique_ptr<ReferenceFilePicker> picker)
{
    referencePicker = std::move(picker);
}

void Editor::setReferenceWorkerStarter(WorkerStarter starter)
{
    startReferenceWorker = std::move(starter);
}

void Editor::chooseReferenceFile()
{
    if (referenceBusy || referenceChooserOpen)
        return;

    referenceChooserOpen = true;
    referenceStatusText.clear();
    // The load that may follow is checked against the session as it stood when the chooser opened.
    auto guard = processor.session().makeSourceLoadGuard();
    refresh();

    const juce::Component::SafePointer<Editor> self(this);
    referencePicker->open(
        [self, guard](const juce::File& chosen)
        {
            if (self == nullptr)
                return;
            self->referenceChooserOpen = false;
            if (chosen == juce::File())
            {
                self->refresh();
                return;
            }
            self->beginReferenceAnalysis(chosen, guard);
        });
}

void Editor::beginReferenceAnalysis(const juce::File& file, const SourceLoadGuard& guard)
{
    if (referenceBusy)
        return;

    referenceBusy = true;
    referenceStatusText.clear();
    referenceFileName = file.getFileName();
    refresh();

    // The previous worker posted its result before referenceBusy was cleared: this waits only for its exit.
    if (referenceWorker.joinable())
        referenceWorker.join();

    const juce::Component::SafePointer<Editor> self(this);
    try
    {
        referenceWorker = startReferenceWorker(
            [&owner = processor, self, file, guard]
            {
                const auto result = owner.loadReferenceFile(file, guard);
                juce::MessageManager::callAsync(
                    [self, result, guard]
                    {
                        if (self != nullptr)
                            self->referenceLoadFinished(result, guard);
                    });
            });
    }
    catch (...)
    {
        // Whatever refused the start (no thread, no memory for its state), nothing may escape into the host's
        // callback, and the editor must be ready for the next request.
        referenceBusy = false;
        referenceFileName.clear();
        referenceStatusText = workerFailedText;
        refresh();
    }
}

void Editor::referenceLoadFinished(const juce::Result& result, const SourceLoadGuard& guard)
{
    referenceBusy = false;
    referenceFileName.clear();
    // A request that a newer one or a session change overtook says nothing.
    if (result.failed() && processor.session().isReferenceRequestCurrent(guard))
        referenceStatusText = result.getErrorMessage();
    refresh();

    if (! result.wasOk() || ! algorithmBrowser.isVisible()
        || algorithmBrowser.getPage() != AlgorithmBrowser::referencePage)
        return;
    // The reference page closes once the algorithm that needed the reference has it.
    const auto* row = algorithmRow(static_cast<std::uint32_t>(choiceCode(parameterValue(pi::algorithm))));
    SessionStatus status;
    if (row != nullptr && row->needsReference && processor.session().getSessionStatus(status).referenceAnalysed)
        closeAlgorithmBrowser();
}
} // namespace vorlen::v5
