#include "runtime/core.h"
#include "runtime/memory.h"
#include "runtime/message_log.h"
#include "runtime/slot_ring.h"
#include "support/log_capture.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <mmsystem.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

// One log for the whole program: its rings hold 4096 lines each and are
// never freed, as in the product.
message_log* shared_log()
{
    static message_log* log = [] {
        auto* l = new message_log;
        message_log_init(l);
        return l;
    }();
    return log;
}

// The newest lines of a channel, newest first, that carry text.
std::vector<std::string> newest(message_log* log, u32 channel, size_t at_most)
{
    std::vector<std::string> out;
    slot_ring* ring = log->channels[channel];
    cs_enter(&log->lock);
    void* start = slot_ring_prev(ring, nullptr, nullptr);
    for (void* s = start; s && out.size() < at_most; s = slot_ring_prev(ring, s, start)) {
        auto* r = (log_record*)s;
        if (r->text[0])
            out.push_back(r->text);
    }
    cs_leave(&log->lock);
    return out;
}

} // namespace

TEST(message_log, a_line_is_stamped_and_kept_in_its_channel)
{
    message_log* log = shared_log();
    u64 before = timeGetTime();
    log_record* r = log_add(log, 3, "squad: %s %d%%", "combat started", 100);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->text, "squad: combat started 100%");
    EXPECT_EQ(r->channel, 3u);
    EXPECT_EQ(r->category, 65535u);
    EXPECT_GE(r->time_ms, before);
    EXPECT_TRUE(std::regex_match(r->time_text, std::regex(R"(\d\d:\d\d:\d\d\.\d{3}:)"))) << r->time_text;
    r->category = 7; // callers may change the record they got back
    EXPECT_EQ(((log_record*)slot_ring_prev(log->channels[3], nullptr, nullptr))->category, 7u);
    EXPECT_EQ(newest(log, 3, 1), std::vector<std::string>{"squad: combat started 100%"});
}

TEST(message_log, channel_ten_reaches_channels_zero_to_eight_only)
{
    message_log* log = shared_log();
    log_add(log, 9, "before");
    EXPECT_EQ(log_add(log, 10, "to all"), nullptr);
    for (u32 c = 0; c <= 8; c++) {
        auto lines = newest(log, c, 1);
        ASSERT_EQ(lines.size(), 1u) << c;
        EXPECT_EQ(lines[0], "to all") << c;
        EXPECT_EQ(((log_record*)slot_ring_prev(log->channels[c], nullptr, nullptr))->channel, c);
    }
    EXPECT_EQ(newest(log, 9, 1)[0], "before");
    EXPECT_EQ(newest(log, 10, 1).size(), 0u) << "ring 10 is never written";
}

TEST(message_log, only_lines_on_the_errors_channel_call_the_error_hook)
{
    message_log* log = shared_log();
    static u32 calls;
    static bool lock_free;
    calls = 0;
    log->on_error_line = [] {
        calls++;
        // The hook opens a window, which takes other locks: the log's own
        // lock must be free by then.
        lock_free = TryEnterCriticalSection(&shared_log()->lock) != 0;
        if (lock_free)
            LeaveCriticalSection(&shared_log()->lock);
    };
    struct { u32 channel; u32 calls; } cases[] = {
        {LOG_CHANNEL_STATUS, 0}, {LOG_CHANNEL_ALL, 0}, {LOG_CHANNEL_ERRORS, 1}, {LOG_CHANNEL_AREA, 1},
    };
    for (auto& k : cases) {
        log_add(log, k.channel, "line");
        EXPECT_EQ(calls, k.calls) << "after a line on channel " << k.channel;
    }
    u32 channels[] = {LOG_CHANNEL_STATUS, LOG_CHANNEL_ERRORS};
    log_add_text_channels(log, channels, 2, "two", 3, LOG_CATEGORY_NONE);
    EXPECT_EQ(calls, 2u) << "one call for a put that reached the errors channel";
    EXPECT_TRUE(lock_free);
    log->on_error_line = nullptr;
    log_add(log, LOG_CHANNEL_ERRORS, "without a hook");
    EXPECT_EQ(calls, 2u);
}

TEST(message_log, long_lines_are_cut_at_383_characters)
{
    message_log* log = shared_log();
    std::string long_text(500, 'y');
    log_record* r = log_add(log, 2, "%s", long_text.c_str());
    EXPECT_EQ(std::string(r->text), long_text.substr(0, 383));
}

TEST(message_log, the_newest_4096_lines_stay)
{
    message_log* log = shared_log();
    for (int i = 1; i <= 4097; i++)
        log_add(log, 5, "line %d", i);
    auto lines = newest(log, 5, 5000);
    ASSERT_EQ(lines.size(), 4096u);
    EXPECT_EQ(lines.front(), "line 4097");
    EXPECT_EQ(lines.back(), "line 2") << "the 4097th line overwrote the first";
    EXPECT_EQ(log->channels[5]->total, 4096u) << "released at once, the ring never grows";
}

TEST(message_log, suppressed_lines_are_dropped_from_the_rings)
{
    message_log* log = shared_log();
    log_add(log, 4, "kept");
    g_core.log_suppressed = 1;
    EXPECT_EQ(log_add(log, 4, "dropped"), nullptr);
    g_core.log_suppressed = 0;
    EXPECT_EQ(newest(log, 4, 1)[0], "kept");
}

TEST(message_log, a_line_is_kept_unless_suppressed_and_not_mirrored)
{
    // Callers leave unmade the text of a line that log_keeps says nobody
    // keeps: each false here is a line that a ring drops and the file never
    // gets, and each true one the ring or the file keeps.
    struct { u32 suppressed, to_file, channel; bool kept; } cases[] = {
        {0, 0, 2, true}, {0, 0, 1, true}, {0, 1, 1, true},
        {1, 0, 2, false}, {1, 0, 1, false}, {1, 0, 0, false},
        {1, 1, 2, true}, {1, 1, 0, true}, {1, 1, 1, false},
    };
    message_log* log = shared_log();
    for (auto& c : cases) {
        g_core.log_suppressed = c.suppressed;
        log->log_to_file = c.to_file;
        EXPECT_EQ(log_keeps(log, c.channel), c.kept) << c.suppressed << c.to_file << c.channel;
        log->log_to_file = 0;
        log_record* record = log_add(log, c.channel, "keeps %u%u%u", c.suppressed, c.to_file, c.channel);
        g_core.log_suppressed = 0;
        if (!c.to_file) {
            EXPECT_EQ(record != nullptr, c.kept) << "the ring agrees, " << c.suppressed << c.channel;
        }
    }
}

TEST(message_log, log_to_file_mirrors_every_channel_but_one_later)
{
    log_capture file;
    message_log* log = shared_log();
    log->log_to_file = 1;
    u32 start = timeGetTime();
    log_add(log, 1, "area self %d", 1);
    log_add(log, 2, "area %d", 2);
    g_core.log_suppressed = 1;
    log_add(log, 3, "suppressed but mirrored");
    g_core.log_suppressed = 0;
    // A text of known length is mirrored as the rings keep it: length bytes.
    log_add_text_length(log, 2, "area: cut here", 9, LOG_CATEGORY_NONE);
    log->log_to_file = 0;
    log_add(log, 2, "not mirrored");
    // However late this thread looks, the first line it finds was written
    // 2776 ms after the adds at the earliest.
    u32 first_seen = 0;
    ASSERT_TRUE(wait_until([&] {
        size_t n = file.lines().size();
        if (n && !first_seen)
            first_seen = timeGetTime() - start;
        return n >= 3;
    }));
    EXPECT_GE(first_seen, 2770u) << "nothing before 2776 ms";
    // A line that should not come would have had this long to show.
    Sleep(100);
    std::string all = file.text();
    EXPECT_NE(all.find(": area 2\n"), std::string::npos) << all;
    EXPECT_EQ(all.find("\n\n"), std::string::npos) << "one newline per line";
    EXPECT_NE(all.find(": suppressed but mirrored\n"), std::string::npos);
    EXPECT_NE(all.find(": area: cut\n"), std::string::npos) << all;
    EXPECT_EQ(all.find("area self"), std::string::npos) << "channel 1 never reaches the file";
    EXPECT_EQ(all.find("not mirrored"), std::string::npos);
}

TEST(message_log, add_later_formats_now_and_adds_after_the_delay)
{
    message_log* log = &g_message_log;
    if (!log->channels)
        message_log_init(log);
    char changing[16] = "first";
    const u32 delay = 200;
    u32 start = timeGetTime();
    log_add_later(delay, 4, "later %s", changing);
    strcpy(changing, "second");
    // Timed from before the call: however late this thread looks, the line
    // is not there earlier than the delay.
    u32 seen = 0;
    ASSERT_TRUE(wait_until([&] {
        bool there = newest(log, 4, 1) == std::vector<std::string>{"later first"};
        seen = timeGetTime() - start;
        return there;
    }));
    EXPECT_GE(seen + TIMER_EARLY_MS, delay);
}

TEST(message_log, many_threads_add_lines_without_losing_any)
{
    message_log* log = shared_log();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([log, t] {
            for (int i = 0; i < 250; i++)
                log_add(log, 6, "worker %d line %d", t, i);
        });
    for (auto& th : threads)
        th.join();
    size_t ours = 0;
    for (auto& line : newest(log, 6, 5000))
        ours += line.rfind("worker ", 0) == 0;
    EXPECT_EQ(ours, 2000u);
}

TEST(message_log, a_finished_text_is_taken_as_it_stands_and_cut_like_a_formatted_one)
{
    message_log* log = shared_log();
    const char made[] = "area: 100% of %s and %d";
    log_record* r = log_add_text_length(log, 2, made, sizeof made - 1, LOG_CATEGORY_NONE);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->text, "area: 100% of %s and %d");
    EXPECT_EQ(r->channel, 2u);
    std::string long_text(600, 'x');
    r = log_add_text_length(log, 2, long_text.c_str(), (u32)long_text.size(), LOG_CATEGORY_NONE);
    EXPECT_EQ(strlen(r->text), (size_t)LOG_TEXT_MAX);
    log_record* formatted = log_add(log, 2, "%s", long_text.c_str());
    EXPECT_STREQ(formatted->text, r->text);
}

TEST(message_log, a_text_of_known_length_goes_to_each_channel_with_its_category_and_one_clock)
{
    message_log* log = shared_log();
    const char text[] = "area: 50% <c=#FF6060>%s</c>";
    u32 length = sizeof text - 1;
    u32 channels[2] = {2, 1};
    log_record* first = log_add_text_channels(log, channels, 2, text, length, 7);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->channel, 2u);
    auto* second = (log_record*)slot_ring_prev(log->channels[1], nullptr, nullptr);
    for (log_record* r : {first, second}) {
        EXPECT_STREQ(r->text, text);
        EXPECT_EQ(r->category, 7u);
    }
    EXPECT_STREQ(second->time_text, first->time_text);
    EXPECT_EQ(second->time_ms, first->time_ms);

    // Only length bytes are taken, and never more than a line holds.
    log_record* r = log_add_text_length(log, 2, "area: cut here", 9, LOG_CATEGORY_NONE);
    EXPECT_STREQ(r->text, "area: cut");
    EXPECT_EQ(r->category, (u32)LOG_CATEGORY_NONE);
    std::string long_text(600, 'y');
    r = log_add_text_length(log, 2, long_text.c_str(), (u32)long_text.size(), 3);
    EXPECT_EQ(strlen(r->text), (size_t)LOG_TEXT_MAX);
}

TEST(message_log, the_line_clock_follows_the_local_time_across_seconds)
{
    message_log* log = shared_log();
    // The clock text is counted on from the last reading of the local time:
    // two lines a moment apart agree with the local time to the second.
    for (int i = 0; i < 3; i++) {
        SYSTEMTIME before;
        GetLocalTime(&before);
        log_record* r = log_add(log, 3, "tick");
        SYSTEMTIME after;
        GetLocalTime(&after);
        u32 h, m, s, ms;
        ASSERT_EQ(sscanf(r->time_text, "%u:%u:%u.%u:", &h, &m, &s, &ms), 4) << r->time_text;
        u32 at = (h * 60 + m) * 60 + s;
        u32 lo = (before.wHour * 60u + before.wMinute) * 60u + before.wSecond;
        u32 hi = (after.wHour * 60u + after.wMinute) * 60u + after.wSecond;
        if (hi < lo)
            continue; // midnight passed
        EXPECT_TRUE(at >= lo && at <= hi) << r->time_text;
        Sleep(600);
    }
}
