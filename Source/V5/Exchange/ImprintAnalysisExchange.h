#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace vorlen::v5
{
// Hands heap-allocated analysis sets to the audio thread while it may still use an older one.
// Publishers (message thread or loader worker) serialise on the session mutex and are the only ones that
// destroy sets; the audio thread only announces the slot it takes, so a set in use is never freed under it.
template <typename Set>
class AnalysisExchange
{
public:
    static constexpr std::uint32_t none = 3;

    void publish(std::unique_ptr<Set> set)
    {
        const auto inUse = inUseIndex.load();
        const auto published = publishedIndex.load();

        std::uint32_t k = 0;
        while (k == inUse || k == published)
            ++k;

        slots[k] = std::move(set); // the set that was here goes away on this thread
        publishedIndex.store(k);
    }

    // Audio thread, once per block: the newest set, or nullptr when none is published or the published
    // index did not stay still for three tries.
    const Set* take() noexcept
    {
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            const auto p = publishedIndex.load();
            inUseIndex.exchange(p);
            if (p == none)
                return nullptr;
            if (publishedIndex.load() == p)
                return slots[p].get();
        }
        return nullptr;
    }

    // Message thread, under the session mutex.
    const Set* latestPublished() const noexcept
    {
        const auto p = publishedIndex.load();
        return p == none ? nullptr : slots[p].get();
    }

    std::uint32_t getPublishedIndex() const noexcept { return publishedIndex.load(); }
    std::uint32_t getInUseIndex() const noexcept { return inUseIndex.load(); }

private:
    std::array<std::unique_ptr<Set>, 3> slots;
    std::atomic<std::uint32_t> inUseIndex { none };
    std::atomic<std::uint32_t> publishedIndex { none };
};
} // namespace vorlen::v5
