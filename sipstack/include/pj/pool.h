/* pjlib-style memory pools: many small allocations, all released together with the pool.
 * Memory handed out by a pool is never freed on its own. A pool is not thread-safe: calls that
 * share a pool must not run at the same time. */
#ifndef PJ_POOL_H
#define PJ_POOL_H

#include "pj/types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct pj_pool_t pj_pool_t;

/* Every block returned by a pool is aligned to this many bytes. */
#define PJ_POOL_ALIGNMENT 16

/* Creates a pool whose first block holds initial_size bytes; when a block is full the pool takes
 * another of increment_size bytes (or larger, for a larger allocation). An increment_size of 0
 * means "the same as initial_size". Returns NULL when memory is short. The name (may be NULL) is
 * kept for diagnostics only. */
pj_pool_t *pj_pool_create(const char *name, pj_size_t initial_size, pj_size_t increment_size);

/* Releases the pool and every block allocated from it. NULL is ignored. */
void pj_pool_release(pj_pool_t *pool);

/* Gives back every allocation at once and keeps the pool for reuse. */
void pj_pool_reset(pj_pool_t *pool);

/* size bytes of uninitialised memory, aligned to PJ_POOL_ALIGNMENT; NULL when memory is short
 * or pool is NULL. A size of 0 gives a valid, unique pointer. */
void *pj_pool_alloc(pj_pool_t *pool, pj_size_t size);

/* Like pj_pool_alloc, filled with zeros. */
void *pj_pool_zalloc(pj_pool_t *pool, pj_size_t size);

/* Bytes handed out since the pool was created or last reset (alignment included). */
pj_size_t pj_pool_get_used_size(const pj_pool_t *pool);

const char *pj_pool_getobjname(const pj_pool_t *pool);

#ifdef __cplusplus
}
#endif

#endif
