#include "host/game_messages.h"
#include "host/game_memory.h"
#include "runtime/core.h"

// The two slots, made on the first use by any thread; a thread that loses
// the race to publish gives its own back.
static DWORD slot_payload = TLS_OUT_OF_INDEXES;
static DWORD slot_type = TLS_OUT_OF_INDEXES;

static DWORD slot_get(DWORD* slot)
{
    DWORD index = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (index != TLS_OUT_OF_INDEXES)
        return index;
    DWORD fresh = TlsAlloc();
    if (fresh == TLS_OUT_OF_INDEXES)
        return TLS_OUT_OF_INDEXES;
    DWORD expected = TLS_OUT_OF_INDEXES;
    if (__atomic_compare_exchange_n(slot, &expected, fresh, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return fresh;
    TlsFree(fresh);
    return expected;
}

// TlsGetValue clears the thread's last error; these run in the middle of
// the game's code, which may still want it.
static u64 slot_read(DWORD* slot)
{
    DWORD index = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (index == TLS_OUT_OF_INDEXES)
        return 0;
    DWORD error = GetLastError();
    u64 value = (u64)TlsGetValue(index);
    SetLastError(error);
    return value;
}

void game_message_set(u64 type, u64 payload)
{
    DWORD t = slot_get(&slot_type), p = slot_get(&slot_payload);
    if (t != TLS_OUT_OF_INDEXES)
        TlsSetValue(t, (void*)type);
    if (p != TLS_OUT_OF_INDEXES)
        TlsSetValue(p, (void*)payload);
    g_core.hooks.current_message_type = type;
    g_core.hooks.current_message = payload;
}

u64 game_message_current()
{
    return slot_read(&slot_payload);
}

u64 game_message_type_current()
{
    return slot_read(&slot_type);
}

static u64 message_record(u64 type)
{
    u64 descriptor = game_read_at<u64>(type, GAME_MESSAGE_TYPE_DESCRIPTOR, 0);
    return game_read_at<u64>(descriptor, GAME_MESSAGE_DESCRIPTOR_RECORD, 0);
}

u32 game_message_id(u64 type)
{
    return game_read_at<u32>(message_record(type), GAME_MESSAGE_RECORD_ID, 0);
}

u32 game_message_field_count(u64 type)
{
    return game_read_at<u32>(message_record(type), GAME_MESSAGE_RECORD_FIELDS, 0);
}
