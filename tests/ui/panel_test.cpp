#include "ui/panel.h"
#include "runtime/pool.h"

#include <gtest/gtest.h>

#include <vector>

TEST(panel_lists, window_lists_keep_their_order_without_the_registry)
{
    pool* list = pool_create(32, sizeof(u32), nullptr, nullptr);
    for (u32 index : {7u, 2u, 9u, 0u})
        pool_add(list, &index);
    pool_sort(list, chcli_list_cmp);
    std::vector<u32> order;
    pool_iter it;
    for (auto* i = (u32*)pool_first(list, &it); i; i = (u32*)pool_next(list, &it))
        order.push_back(*i);
    // No panel has a window number yet: the indexes decide.
    EXPECT_EQ(order, (std::vector<u32>{0, 2, 7, 9}));
    pool_sort(list, bufftable_list_cmp);
    EXPECT_EQ(*(u32*)pool_first(list, &it), 0u);
    pool_free(list);
}
