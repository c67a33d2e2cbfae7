// The prime bucket table of the hash maps.
#include "jex/utils/jexhashmap.h"

#include "jex/utils/jexcontainers_impl.h"

namespace {

// Bucket counts: each about twice the previous one, all prime, so that a
// modulo spreads keys with regular patterns (aligned pointers, sequence
// numbers) over every bucket.
const uint64_t kPrimeBucketCounts[32] = {
    2ull,          3ull,          7ull,         17ull,        31ull,        61ull,
    127ull,        257ull,        509ull,       1021ull,      2053ull,      4093ull,
    8191ull,       16381ull,      32771ull,     65537ull,     131071ull,    262147ull,
    524287ull,     1048573ull,    2097143ull,   4194301ull,   8388617ull,   16777213ull,
    33554467ull,   67108859ull,   134217757ull, 268435459ull, 536870909ull, 1073741827ull,
    2147483647ull, 4294967291ull,
};

}  // namespace

uint64_t jexcontainers::PrimeBucketCount(uint64_t n) {
  if (n <= 2) return 2;
  // Binary search from the second entry on for the first count >= n.
  unsigned lo = 1, hi = 31;
  while (lo < hi) {
    unsigned mid = (lo + hi) / 2;
    if (kPrimeBucketCounts[mid] >= n) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return kPrimeBucketCounts[lo];
}

uint64_t JexUnorderedMapGetPrimeBucketCount(uint64_t n) {
  return jexcontainers::PrimeBucketCount(n);
}

uint64_t JexUnorderedMapHashInt(const int32_t* key) { return (uint32_t)*key; }

uint64_t JexUnorderedMapHashUint32(const uint32_t* key) { return *key; }
