// Single-producer single-consumer ring of 16-bit samples. The sound device's callback thread is
// one side, the bridge clock the other: neither ever blocks or takes a lock.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sipstack::media {

class SpscRing {
public:
    explicit SpscRing(size_t capacity = 0) { reset(capacity); }

    // Only while neither side runs.
    void reset(size_t capacity) {
        buf.assign(capacity + 1, 0);
        head.store(0);
        tail.store(0);
    }

    size_t capacity() const { return buf.size() - 1; }

    size_t available() const {  // readable samples
        const size_t h = head.load(std::memory_order_acquire);
        const size_t t = tail.load(std::memory_order_acquire);
        return h >= t ? h - t : h + buf.size() - t;
    }

    // Producer: writes what fits, returns the count written.
    size_t write(const int16_t* data, size_t n) {
        const size_t h = head.load(std::memory_order_relaxed);
        const size_t t = tail.load(std::memory_order_acquire);
        const size_t size = buf.size();
        const size_t freeRoom = (t + size - h - 1) % size;
        n = std::min(n, freeRoom);
        const size_t first = std::min(n, size - h);
        std::copy(data, data + first, buf.begin() + h);
        std::copy(data + first, data + n, buf.begin());
        head.store((h + n) % size, std::memory_order_release);
        return n;
    }

    // Consumer: reads up to n samples (data may be null to skip), returns the count read.
    size_t read(int16_t* data, size_t n) {
        const size_t t = tail.load(std::memory_order_relaxed);
        const size_t h = head.load(std::memory_order_acquire);
        const size_t size = buf.size();
        const size_t avail = h >= t ? h - t : h + size - t;
        n = std::min(n, avail);
        if (data) {
            const size_t first = std::min(n, size - t);
            std::copy(buf.begin() + t, buf.begin() + t + first, data);
            std::copy(buf.begin(), buf.begin() + (n - first), data + first);
        }
        tail.store((t + n) % size, std::memory_order_release);
        return n;
    }

    // Consumer: drops the oldest samples beyond `keep` (overrun: the newest sound wins).
    size_t dropOldestBeyond(size_t keep) {
        const size_t avail = available();
        return avail > keep ? read(nullptr, avail - keep) : 0;
    }

private:
    std::vector<int16_t> buf;
    std::atomic<size_t> head{0};  // next write position (producer)
    std::atomic<size_t> tail{0};  // next read position (consumer)
};

}  // namespace sipstack::media
