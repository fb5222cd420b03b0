#pragma once
// Scratch room for Count items: inside the object up to N, on the heap
// beyond. Work done at every run of a statement whose few items usually
// fit takes no allocation.
#include <cstddef>
#include <vector>

template <class T, size_t N>
class TQVNStackBuffer {
public:
    explicit TQVNStackBuffer(size_t Count) {
        if (Count > N) FHeap.resize(Count);
    }
    TQVNStackBuffer(const TQVNStackBuffer&) = delete;
    TQVNStackBuffer& operator=(const TQVNStackBuffer&) = delete;

    T* Data() { return FHeap.empty() ? FLocal : FHeap.data(); }

private:
    T FLocal[N];
    std::vector<T> FHeap;
};
