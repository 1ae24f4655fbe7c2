// The file's agent rows made from the model's log rows: the name field's
// packing, the 16-bit columns and sizes, and the player bytes.
#include "evtc/evtc_rows.h"
#include "combat/agent_readers.h"
#include "combat/combat_event.h"
#include "combat/fight.h"
#include "evtc/evtc_format.h"
#include "runtime/pool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Builds a player's row with fixed ids. Everything not set here stays zero, the engaged byte,
// sizes and attributes included, so a test sets those itself.
log_row player(const char* name, const char* account, u8 in_squad, u16 subgroup)
{
    log_row r = {};
    r.serial = 2001;
    r.class_id = 6;
    r.elite = 40;
    r.kind = AGENT_KIND_PLAYER;
    r.in_squad = in_squad;
    r.subgroup = subgroup;
    snprintf(r.name, sizeof r.name, "%s", name);
    snprintf(r.account, sizeof r.account, "%s", account);
    return r;
}

// The name field's texts, each up to its NUL.
std::string part(const evtc_agent& row, int index)
{
    // Steps over one text and its NUL per index, never scanning past the field. If the texts run
    // out first, the result is "(beyond)", which differs from an empty text that is really there.
    const char* p = row.name;
    const char* end = row.name + sizeof row.name;
    for (int i = 0; i < index && p < end; i++)
        p += strnlen(p, end - p) + 1;
    return p < end ? std::string(p, strnlen(p, end - p)) : std::string("(beyond)");
}

TEST(evtc_rows, a_squad_players_name_field_holds_name_account_and_subgroup)
{
    // The account starts at offset 51 and its NUL is at 59 at the latest, which leaves 8
    // characters: "account.1234" becomes "account.".
    std::string long_name(50, 'n');
    // 58 characters and a NUL put the account at offset 59, where only its own NUL fits; the
    // subgroup follows at 60.
    std::string no_room(58, 'n');   // the account's room is its NUL alone
    std::string too_long(59, 'n');  // no room for the account: nothing after the name
    struct {
        const char* what;
        log_row row;
        const char* name;
        const char* account;
        const char* subgroup;
    } cases[] = {
        {"squad player", player("Alice", "Alice.1234", 1, 3), "Alice", "Alice.1234", "3"},
        {"no known account", player("Bob", "", 1, 12), "Bob", ":.0000", "12"},
        {"outside the squad: the name alone", player("Eve", "Eve.9", 0, 0), "Eve", "", ""},
        // The account ends before offset 60, so the subgroup still fits.
        {"a long name", player(long_name.c_str(), "account.1234", 1, 7), long_name.c_str(), "account.", "7"},
        {"no room for the account", player(no_room.c_str(), "a.1", 1, 7), no_room.c_str(), "", "7"},
        {"a name up to the account's end", player(too_long.c_str(), "a.1", 1, 7), too_long.c_str(), "", ""},
    };
    for (const auto& c : cases) {
        evtc_agent row;
        // A non-zero fill shows any byte the call leaves unwritten: the empty texts and the
        // reserved byte expected below must have been stored as zeros.
        memset(&row, 0x5A, sizeof row);
        evtc_row_make(&c.row, &row);
        EXPECT_EQ(part(row, 0), c.name) << c.what;
        EXPECT_EQ(part(row, 1), c.account) << c.what;
        EXPECT_EQ(part(row, 2), c.subgroup) << c.what;
        EXPECT_EQ(row.serial, 2001u) << c.what;
        EXPECT_EQ(row.class_id, 6u) << c.what;
        EXPECT_EQ(row.elite, 40u) << c.what;
        // Players get 1 outside the squad and 2 inside it, which leaves 0 for agents that are not
        // players.
        EXPECT_EQ(row.squad, c.row.in_squad + 1) << c.what;
        EXPECT_EQ(row.reserved[0], 0) << c.what;
    }
}

TEST(evtc_rows, columns_and_sizes_become_16_bit_values_and_only_players_get_the_squad_bytes)
{
    log_row boss = {};
    boss.serial = 2003;
    boss.class_id = 15438;
    boss.elite = AGENT_ELITE_NONE;
    boss.kind = AGENT_KIND_NPC;
    boss.in_squad = 0;
    // Set although the row must come out with 0, so that copying the byte without looking at the
    // kind fails the test. The account text below serves the same way.
    boss.engaged = 1;
    // A half tells the rounding modes apart: 2.5 must give 3, where truncation or rounding half to
    // even would give 2.
    boss.size[0] = 2.5f;
    boss.size[1] = 97.4f;
    boss.attributes[0] = 1200.9f;
    // This and the next value lie outside the i16 range of -32768 to 32767, so they must be capped
    // before the conversion.
    boss.attributes[1] = -40000.0f;
    boss.attributes[2] = 40000.0f;
    // Truncation gives -3 where rounding down would give -4.
    boss.attributes[3] = -3.7f;
    snprintf(boss.name, sizeof boss.name, "Vale Guardian");
    snprintf(boss.account, sizeof boss.account, "not shown");
    evtc_agent row;
    evtc_row_make(&boss, &row);
    EXPECT_EQ(row.elite, EVTC_NOT_A_PLAYER);
    EXPECT_EQ(row.size_first, 3) << "rounded to nearest";
    EXPECT_EQ(row.size_second, 97);
    EXPECT_EQ(row.column_a, 1200) << "truncated toward zero";
    EXPECT_EQ(row.column_b, -32768) << "capped";
    EXPECT_EQ(row.column_c, 32767) << "capped";
    EXPECT_EQ(row.column_d, -3);
    EXPECT_EQ(part(row, 0), "Vale Guardian");
    EXPECT_EQ(part(row, 1), "") << "no account for a non-player";
    EXPECT_EQ(row.squad, 0);
    EXPECT_EQ(row.engaged, 0) << "the engaged byte is the players'";

    // The row still holds the boss's zeros in both bytes, so the ones expected below can only come
    // from this call.
    log_row eve = player("Eve", "", 0, 0);
    eve.engaged = 1;
    evtc_row_make(&eve, &row);
    EXPECT_EQ(row.squad, 1);
    EXPECT_EQ(row.engaged, 1);
}

TEST(evtc_rows, a_list_of_rows_keeps_its_order)
{
    pool* log_rows = pool_create(4, sizeof(log_row), nullptr, nullptr);
    for (u64 serial = 1; serial <= 9; serial++) {
        log_row r = player("p", "", 1, 1);
        r.serial = serial;
        pool_add(log_rows, &r);
    }
    // The result is a pool of its own, so both pools are freed at the end.
    pool* rows = evtc_rows_make(log_rows);
    EXPECT_EQ(rows->slot_size, (u32)sizeof(evtc_agent));
    // Checked before the walk, which would pass without comparing anything if the pool were empty.
    EXPECT_EQ(pool_count(rows), 9u);
    EXPECT_EQ(pool_count(log_rows), 9u) << "the log rows are left";
    pool_iter it;
    u64 expected = 1;
    for (auto* row = (evtc_agent*)pool_first(rows, &it); row; row = (evtc_agent*)pool_next(rows, &it))
        EXPECT_EQ(row->serial, expected++);
    pool_free(rows);
    pool_free(log_rows);
}

} // namespace
