#pragma once
// Items of lists cleared on this thread, kept whole for the next list to
// fill: objects a statement makes and drops for every table it opens are
// taken again instead of being allocated and freed each time. Tag keeps the
// spares of different lists apart; at most MaxItems wait, the rest are
// freed. Lists cleared while the thread ends, once its spares are gone, free
// their items at once. Neither call allocates.
#include <cstddef>
#include <memory>
#include <vector>

template <class T, class Tag, size_t MaxItems>
class TQVNSpareItems {
public:
    using TItems = std::vector<std::unique_ptr<T>>;

    // Items is left empty, its room kept; Keep(item) says which may wait,
    // and lets go of what a waiting item need not hold.
    template <class Keep>
    static void GiveBack(TItems& Items, Keep keep) noexcept {
        if (TItems* spare = Spare())
            for (std::unique_ptr<T>& item : Items) {
                if (spare->size() >= MaxItems) break;
                if (item && keep(*item)) spare->push_back(std::move(item));
            }
        Items.clear();
    }
    // Nil when none waits.
    static std::unique_ptr<T> Take() noexcept {
        TItems* spare = Spare();
        if (!spare || spare->empty()) return nullptr;
        std::unique_ptr<T> item = std::move(spare->back());
        spare->pop_back();
        return item;
    }

private:
    struct TSpare {
        TSpare() { Items.reserve(MaxItems); }
        ~TSpare() { Gone() = true; }
        TItems Items;
    };
    static bool& Gone() noexcept {
        thread_local bool gone = false;
        return gone;
    }
    static TItems* Spare() noexcept {
        if (Gone()) return nullptr;
        thread_local TSpare spare;
        return &spare.Items;
    }
};
