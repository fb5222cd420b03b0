#pragma once
// A list of plain values (pointers) whose first few live inside the owning
// object: the short lists a component or a dataset keeps for its whole life
// (free-notification partners, the record-buffer ring) then cost no heap
// block, which a component made and freed per statement would otherwise pay
// for each time. Past N the items move to the heap, as a vector's would.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>

namespace platform {

template <typename T, size_t N>
class InlineList {
    static_assert(std::is_trivially_copyable_v<T>, "items are moved as bytes");
    static_assert(N > 0);

public:
    InlineList() = default;
    InlineList(const InlineList&) = delete;
    InlineList& operator=(const InlineList&) = delete;

    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](size_t index) { return data_[index]; }
    const T& operator[](size_t index) const { return data_[index]; }
    T& back() { return data_[size_ - 1]; }

    // Room for count items; a failed allocation leaves the list as it was.
    void reserve(size_t count) {
        if (count <= capacity_) return;
        std::unique_ptr<T[]> grown(new T[count]);
        if (size_ != 0) std::memcpy(grown.get(), data_, size_ * sizeof(T));
        heap_ = std::move(grown);
        data_ = heap_.get();
        capacity_ = count;
    }
    void push_back(T item) {
        if (size_ == capacity_) reserve(capacity_ * 2);
        data_[size_++] = item;
    }
    void pop_back() { --size_; }
    // Keeps the room, as a vector's clear does.
    void clear() { size_ = 0; }
    void erase(T* at) {
        std::copy(at + 1, end(), at);
        --size_;
    }

private:
    T local_[N];
    std::unique_ptr<T[]> heap_;
    T* data_ = local_;
    size_t size_ = 0;
    size_t capacity_ = N;
};

}  // namespace platform
