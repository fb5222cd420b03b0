#pragma once
// A few cleared vectors that the last users on this thread left, with the
// room they had: objects made and dropped for every statement take one
// instead of growing a new vector a handful of times and freeing it again.
// Slots bounds how many wait (nested users each hold one at once); a vector
// grown past MaxRoom is freed rather than kept. Neither call allocates.
#include <array>
#include <cstddef>
#include <vector>

template <class T, size_t Slots, size_t MaxRoom>
class TQVNSpareVectors {
public:
    // A spare vector's room for an empty one that has none.
    static void Take(std::vector<T>& Items) noexcept {
        TSpare& spare = Spare();
        if (Items.capacity() == 0 && spare.Count > 0) Items.swap(spare.Vectors[--spare.Count]);
    }
    // Items emptied, and its room kept for the next Take or freed.
    static void GiveBack(std::vector<T>& Items) noexcept {
        Items.clear();
        TSpare& spare = Spare();
        if (Items.capacity() != 0 && Items.capacity() <= MaxRoom && spare.Count < Slots)
            Items.swap(spare.Vectors[spare.Count++]);
        std::vector<T>().swap(Items);
    }

private:
    struct TSpare {
        std::array<std::vector<T>, Slots> Vectors;
        size_t Count = 0;
    };
    static TSpare& Spare() noexcept {
        thread_local TSpare spare;
        return spare;
    }
};
