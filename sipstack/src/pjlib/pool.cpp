// Memory pools: a chain of blocks taken from the heap; allocations bump a pointer inside the
// newest block and are given back only when the pool is reset or released.
#include "pj/pool.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

struct Block {
    Block *prev;
    std::size_t size; // usable bytes after the header
    std::size_t used;
};

constexpr std::size_t kAlign = PJ_POOL_ALIGNMENT;
constexpr std::size_t kHeader = (sizeof(Block) + kAlign - 1) / kAlign * kAlign;
constexpr std::size_t kMinBlock = 256;

unsigned char *blockData(Block *b) { return reinterpret_cast<unsigned char *>(b) + kHeader; }

// Rounds up to the alignment; false when that would overflow.
bool roundUp(std::size_t n, std::size_t *out)
{
    if (n > SIZE_MAX - (kAlign - 1)) return false;
    *out = (n + kAlign - 1) / kAlign * kAlign;
    return true;
}

Block *newBlock(std::size_t size)
{
    if (size > SIZE_MAX - kHeader) return nullptr;
    // aligned_alloc needs a size that is a multiple of the alignment.
    std::size_t total;
    if (!roundUp(kHeader + size, &total)) return nullptr;
    void *mem = std::aligned_alloc(kAlign, total);
    if (!mem) return nullptr;
    Block *b = static_cast<Block *>(mem);
    b->prev = nullptr;
    b->size = total - kHeader;
    b->used = 0;
    return b;
}

} // namespace

struct pj_pool_t {
    std::string name;
    std::size_t increment;
    Block *current; // newest block; its chain leads back to the first
    Block *first;
    std::size_t used;
};

extern "C" {

pj_pool_t *pj_pool_create(const char *name, pj_size_t initial_size, pj_size_t increment_size)
{
    pj_pool_t *pool = new (std::nothrow) pj_pool_t();
    if (!pool) return nullptr;
    try {
        pool->name = name ? name : "pool";
    } catch (...) {
        delete pool;
        return nullptr;
    }
    if (initial_size < kMinBlock) initial_size = kMinBlock;
    pool->increment = increment_size ? increment_size : initial_size;
    if (pool->increment < kMinBlock) pool->increment = kMinBlock;
    pool->first = pool->current = newBlock(initial_size);
    if (!pool->first) {
        delete pool;
        return nullptr;
    }
    pool->used = 0;
    return pool;
}

void pj_pool_reset(pj_pool_t *pool)
{
    if (!pool) return;
    Block *b = pool->current;
    while (b != pool->first) {
        Block *prev = b->prev;
        std::free(b);
        b = prev;
    }
    pool->first->used = 0;
    pool->current = pool->first;
    pool->used = 0;
}

void pj_pool_release(pj_pool_t *pool)
{
    if (!pool) return;
    pj_pool_reset(pool);
    std::free(pool->first);
    delete pool;
}

void *pj_pool_alloc(pj_pool_t *pool, pj_size_t size)
{
    if (!pool) return nullptr;
    std::size_t need;
    if (!roundUp(size ? size : 1, &need)) return nullptr;
    Block *b = pool->current;
    if (b->size - b->used < need) {
        // A larger request than the increment gets a block of its own size.
        b = newBlock(need > pool->increment ? need : pool->increment);
        if (!b) return nullptr;
        b->prev = pool->current;
        pool->current = b;
    }
    void *p = blockData(b) + b->used;
    b->used += need;
    pool->used += need;
    return p;
}

void *pj_pool_zalloc(pj_pool_t *pool, pj_size_t size)
{
    void *p = pj_pool_alloc(pool, size);
    if (p) std::memset(p, 0, size);
    return p;
}

pj_size_t pj_pool_get_used_size(const pj_pool_t *pool) { return pool ? pool->used : 0; }

const char *pj_pool_getobjname(const pj_pool_t *pool) { return pool ? pool->name.c_str() : ""; }

} // extern "C"
