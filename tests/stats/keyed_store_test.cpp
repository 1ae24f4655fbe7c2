#include "stats/keyed_store.h"

#include <gtest/gtest.h>

namespace {

struct hit_row {
    u64 key;
    u32 hits;
};

// Each growth indexes every record again: a key found before the growth,
// the last one included, is found after it, and its hits go to its one row.
TEST(keyed_store, every_record_is_found_again_after_the_store_grew)
{
    keyed_store<hit_row> store = {};
    const u32 keys = 4 * KEYED_STORE_FIRST_CAPACITY + 1; // three growths
    for (u32 round = 0; round < 2; round++)
        for (u32 k = 0; k < keys; k++) {
            bool made = false;
            u32 i = keyed_store_get(&store, 1000 + k, &made);
            EXPECT_EQ(made, round == 0) << "key " << k << ", round " << round;
            store.items[i].hits++;
        }
    EXPECT_EQ(store.count, keys) << "one row per key";
    for (u32 k = 0; k < keys; k++) {
        i32 i = keyed_store_find(&store, 1000 + k);
        ASSERT_GE(i, 0) << k;
        EXPECT_EQ(store.items[i].key, 1000u + k);
        EXPECT_EQ(store.items[i].hits, 2u) << "key " << k;
    }
    EXPECT_EQ(keyed_store_find(&store, 999), -1);
    keyed_store_free(&store);
}

} // namespace
