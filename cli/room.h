#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <memory>

namespace cli {

// Room that grows when a piece needs more and is otherwise reused as it is,
// never cleared: fresh memory is what costs, not the work on it.
template <class T> class Room {
public:
    T* at_least(std::size_t count, std::size_t keep = 0) {
        if (count > size_) {
            // Fresh memory costs a page fault per page on first use: grown
            // in large steps, the room is rarely grown again.
            size_ = std::bit_ceil(std::max(count, 2 * size_));
            auto grown = std::make_unique_for_overwrite<T[]>(size_);
            std::copy_n(data_.get(), keep, grown.get());
            data_ = std::move(grown);
        }
        return data_.get();
    }

private:
    std::unique_ptr<T[]> data_;
    std::size_t size_ = 0;
};

} // namespace cli
