/*
 * Exercises the memory pool through allocation, growth, zeroing, reset and refused requests. A
 * unique_ptr with a releasing deleter holds each pool, so an assertion that leaves a test early
 * still frees it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "pj/pool.h"

namespace {

struct PoolDeleter {
    void operator()(pj_pool_t *p) const { pj_pool_release(p); }
};
using Pool = std::unique_ptr<pj_pool_t, PoolDeleter>;

TEST(PjPool, AllocationsAreAlignedDistinctAndSurviveGrowth)
{
    Pool pool(pj_pool_create("t", 256, 256));
    ASSERT_TRUE(pool);
    // Sizes around and far beyond the block size, so that the pool takes new blocks, some of
    // them larger than the increment.
    std::vector<std::pair<unsigned char *, std::size_t>> blocks;
    // A size of zero must also give an aligned, non-null pointer, and odd sizes such as 1 and 7
    // would misalign the next block if the pool did not round up.
    for (std::size_t size : {0u, 1u, 7u, 16u, 255u, 256u, 257u, 1000u, 5000u, 3u, 100000u, 12u}) {
        auto *p = static_cast<unsigned char *>(pj_pool_alloc(pool.get(), size));
        ASSERT_NE(p, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % PJ_POOL_ALIGNMENT, 0u) << size;
        // Fills each block with its own number, 1 to 12, so that an overlap shows as a foreign
        // value in the check below.
        std::memset(p, static_cast<int>(blocks.size() + 1), size);
        blocks.emplace_back(p, size);
    }
    // Nothing written later overlapped an earlier allocation.
    for (std::size_t i = 0; i < blocks.size(); ++i)
        for (std::size_t k = 0; k < blocks[i].second; ++k)
            ASSERT_EQ(blocks[i].first[k], i + 1) << "block " << i << " byte " << k;
    EXPECT_GE(pj_pool_get_used_size(pool.get()), 100000u + 5000u);
}

TEST(PjPool, ZallocZeroesAndResetGivesEverythingBack)
{
    // A null name and zero sizes are accepted.
    Pool pool(pj_pool_create(nullptr, 0, 0));
    ASSERT_TRUE(pool);
    for (int round = 0; round < 3; ++round) {
        auto *p = static_cast<unsigned char *>(pj_pool_alloc(pool.get(), 4096));
        ASSERT_NE(p, nullptr);
        // Dirties the memory, so that in later rounds zalloc has to clear reused bytes itself.
        std::memset(p, 0xAB, 4096);
        auto *z = static_cast<unsigned char *>(pj_pool_zalloc(pool.get(), 3000));
        ASSERT_NE(z, nullptr);
        for (int i = 0; i < 3000; ++i) ASSERT_EQ(z[i], 0);
        pj_pool_reset(pool.get());
        EXPECT_EQ(pj_pool_get_used_size(pool.get()), 0u);
    }
}

TEST(PjPool, RefusesImpossibleRequestsAndNullPools)
{
    Pool pool(pj_pool_create("big", 512, 512));
    ASSERT_TRUE(pool);
    // Rounding up or adding a header to sizes this close to SIZE_MAX could wrap to a small number,
    // so they must be refused before such arithmetic.
    EXPECT_EQ(pj_pool_alloc(pool.get(), SIZE_MAX), nullptr);
    EXPECT_EQ(pj_pool_alloc(pool.get(), SIZE_MAX - 8), nullptr);
    EXPECT_NE(pj_pool_alloc(pool.get(), 8), nullptr); // still usable afterwards
    EXPECT_EQ(pj_pool_alloc(nullptr, 8), nullptr);
    EXPECT_STREQ(pj_pool_getobjname(pool.get()), "big");
    pj_pool_release(nullptr);
}

} // namespace
