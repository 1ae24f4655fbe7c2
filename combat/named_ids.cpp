/*
 * Keeps display names for numeric ids and gets their text from the game asynchronously.
 * id_name_get finds or adds a record, which shows its number at first, and name_request queues one
 * request for the text. text_received later takes the reply, stores it in the record, skill row or
 * buffer the request points to, and frees the request. The name state ties the two halves
 * together: idle allows a request, requested blocks another, and arrived ends the asking.
 */
#include "combat/named_ids.h"
#include "combat/agent.h"
#include "combat/combat_context.h"
#include "host/game_calls.h"
#include "host/text_queue.h"
#include "runtime/format.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/time.h"

#include <cstdio>
#include <cstring>

// An id of 0, an unusable list and an id not found all give default_record, never null. The scan
// is linear, and the first match wins.
id_name_record* id_name_find(combat_context* context, u32 id, u32 list)
{
    if (!id || list >= NAMED_LIST_COUNT || !context->named_lists[list])
        return context->default_record;
    pool* p = context->named_lists[list];
    pool_iter it;
    for (auto* r = (id_name_record*)pool_first(p, &it); r; r = (id_name_record*)pool_next(p, &it))
        if (r->id == id)
            return r;
    return context->default_record;
}

// Does not look for an existing record, so the caller must have searched under the list's lock.
// The number serves as the name until the text arrives: id 740 reads "740".
id_name_record* id_name_add(combat_context* context, u32 id, u32 list)
{
    if (list >= NAMED_LIST_COUNT || !context->named_lists[list])
        return context->default_record;
    id_name_record record = {};
    record.id = id;
    snprintf(record.name, sizeof record.name, "%u", id);
    // The result is the pool's record, not the local one, which is gone on return.
    return (id_name_record*)pool_add(context->named_lists[list], &record);
}

// Note the order: code comes before kind here, but after it in name_request.
id_name_record* id_name_get(combat_context* context, u32 id, u32 code, u32 kind, u32 list)
{
    if (!id || list >= NAMED_LIST_COUNT || !context->named_lists[list])
        return context->default_record;
    pool* p = context->named_lists[list];
    // One hold of the lock covers both search and add. Otherwise two threads could each miss the
    // id and add it twice.
    pool_lock(p);
    id_name_record* record = id_name_find(context, id, list);
    if (record == context->default_record)
        record = id_name_add(context, id, list);
    pool_unlock(p);
    name_request(&record->name_state, &record->request_time, &record->tries, id, kind, code, record);
    return record;
}

// Returns 1 when this call queued the request. The target pointer is kept in the queue, so it must
// stay valid until the reply is handled.
u32 name_request(u16* state, u64* request_time, u8* tries, u32 id, u32 kind, u32 code, void* target)
{
    if (__atomic_load_n(state, __ATOMIC_ACQUIRE) != NAME_STATE_IDLE)
        return 0;
    // A time of 0 means there is nothing to wait for. text_received stamps it on an empty reply,
    // so the pause runs from that reply.
    u64 asked = *request_time;
    if (asked && time_now_ms() - asked < NAME_RETRY_MS)
        return 0;
    // After this many requests the name is given up, and a record keeps its number.
    if (*tries >= NAME_TRIES_MAX)
        return 0;
    // Only one thread moves the state on, so one reply is asked for once.
    u16 idle = NAME_STATE_IDLE;
    if (!__atomic_compare_exchange_n(state, &idle, (u16)NAME_STATE_REQUESTED, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE))
        return 0;
    (*tries)++;
    text_request_add(&g_text_queue, id, kind, code, target);
    return 1;
}

// Returns the bytes stored without the terminator. A null text stores an empty string. Example:
// with size 5, three ASCII letters and a two-byte character need 5 bytes but room is 4, so the
// three letters are kept.
u32 name_store(char* buffer, u32 size, const char* text)
{
    if (!buffer || size == 0)
        return 0;
    u32 room = size - 1;
    u32 n = 0;
    while (text && text[n]) {
        u32 step = utf8_seq_len(text + n);
        if (n + step > room)
            break;
        n += step;
    }
    // The bytes go in first and the terminator last: a reader sees the old
    // text, a mix, or the new one, but never runs past buffer[size - 1],
    // which stays 0.
    for (u32 i = 0; i < n; i++)
        __atomic_store_n(&buffer[i], text[i], __ATOMIC_RELAXED);
    __atomic_store_n(&buffer[n], '\0', __ATOMIC_RELEASE);
    return n;
}

// The first buffer placed in the slot stays there, so a pointer read earlier is not replaced under
// its reader.
char* name_buffer_publish(char** slot, u32 bytes)
{
    char* current = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (current)
        return current;
    auto* fresh = (char*)mem_alloc(bytes);
    char* expected = nullptr;
    if (__atomic_compare_exchange_n(slot, &expected, fresh, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return fresh;
    // Another thread was first. The failed exchange has put its buffer into expected, so this one
    // is freed and the winner's returned.
    mem_free(fresh);
    return expected;
}

// The game's text as UTF-8 without line feeds, cut to NAME_UTF8_MAX bytes on a
// character boundary; null for an empty or missing text. The caller frees it.
static char* received_utf8(const wchar_t* text)
{
    if (!text || !text[0])
        return nullptr;
    // With length -1 the count includes the terminator: 0 is a failure and 1 an empty string.
    int needed = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 1)
        return nullptr;
    auto* full = (char*)mem_alloc((size_t)needed);
    WideCharToMultiByte(CP_UTF8, 0, text, -1, full, needed, nullptr, nullptr);
    // Line feeds go before the cut, so they take up none of the limited bytes.
    text_remove_char(full, '\n');
    auto* cut = (char*)mem_alloc(NAME_UTF8_MAX + 1);
    name_store(cut, NAME_UTF8_MAX + 1, full);
    mem_free(full);
    return cut;
}

// Plain buffers have no name state and are left alone.
void text_target_mark_requested(u32 kind, void* target)
{
    if (kind == TEXT_TARGET_SKILL_ROW)
        ((skill_row*)target)->name_state = NAME_STATE_REQUESTED;
    else if (kind == TEXT_TARGET_NAMED_RECORD)
        ((id_name_record*)target)->name_state = NAME_STATE_REQUESTED;
}

// Owns the request: each path below frees it exactly once, so the caller must not use it
// afterwards.
void text_received(text_request* request, const wchar_t* text)
{
    if (!request)
        return;
    u16* state = nullptr;
    u64* request_time = nullptr;
    char* target = nullptr;
    switch (request->kind) {
    case TEXT_TARGET_SKILL_ROW: {
        auto* row = (skill_row*)request->target;
        row->name_build = game_call_build_id();
        state = &row->name_state;
        request_time = &row->name_request_time;
        // A skill row gets its name buffer with its first reply, whereas a named record holds its
        // name inside itself.
        target = name_buffer_publish(&row->name, SKILL_NAME_BYTES);
        break;
    }
    case TEXT_TARGET_NAMED_RECORD: {
        auto* record = (id_name_record*)request->target;
        record->name_build = game_call_build_id();
        state = &record->name_state;
        request_time = &record->request_time;
        target = record->name;
        break;
    }
    case TEXT_TARGET_BUFFER:
        target = (char*)request->target;
        break;
    default:
        mem_free(request);
        return;
    }
    // An agent's name is written only while the agent is a live record: a
    // reply may come after the record was removed and destroyed.
    auto* named_agent = (agent*)request->agent;
    bool agent_live = named_agent && agent_is_live(named_agent);
    if (request->kind == TEXT_TARGET_BUFFER && named_agent && !agent_live)
        target = nullptr;

    char* name = received_utf8(text);
    if (!name) {
        // An empty reply makes the name idle again, so name_request may retry after NAME_RETRY_MS
        // while tries remain. The time is written before the release store, so a thread that sees
        // idle sees the new time too.
        if (state) {
            *request_time = time_now_ms();
            __atomic_store_n(state, (u16)NAME_STATE_IDLE, __ATOMIC_RELEASE);
        }
        mem_free(request);
        return;
    }
    u32 size = request->size ? request->size : NAME_TARGET_DEFAULT_BYTES;
    if (target)
        name_store(target, size, name);
    // The agent's own name is written in addition to the target, whatever the request's kind.
    if (agent_live) {
        name_store(named_agent->name, AGENT_NAME_BYTES, name);
        named_agent->name_final = 1;
    }
    if (state) {
        *request_time = 0;
        // Published after the text is in place: a thread that reads this state with acquire also
        // sees the finished name.
        __atomic_store_n(state, (u16)NAME_STATE_ARRIVED, __ATOMIC_RELEASE);
    }
    mem_free(name);
    mem_free(request);
}
