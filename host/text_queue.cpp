#include "host/text_queue.h"
#include "host/game_calls.h"
#include "runtime/memory.h"
#include "runtime/slot_ring.h"

#include <cstring>

// Built by static construction; its destruction does nothing.
text_queue g_text_queue;

void text_queue_init(text_queue* queue)
{
    memset(queue, 0, sizeof *queue);
    queue->ring = slot_ring_create(TEXT_RING_SLOT_BYTES, TEXT_RING_STEP);
    cs_init(&queue->lock, LOCK_TEXT_QUEUE);
}

u32 text_request_add(text_queue* queue, u32 id, u32 kind, u32 code, void* target)
{
    return text_request_add_sized(queue, id, kind, code, target, 0, nullptr);
}

u32 text_request_add_sized(text_queue* queue, u32 id, u32 kind, u32 code, void* target, u32 size,
                           void* agent)
{
    if (!target)
        return 1;
    if (!id || !code) {
        // Nothing to ask the game for: the target is marked so that it is
        // not asked again, and keeps its decimal text.
        if (queue->mark_requested)
            queue->mark_requested(kind, target);
        return 1;
    }
    auto* request = (text_request*)mem_alloc(sizeof(text_request));
    request->target = target;
    request->id = id;
    request->kind = kind;
    request->code = code;
    request->size = size;
    request->agent = agent;
    cs_enter(&queue->lock);
    request->next = queue->head;
    queue->head = request;
    cs_leave(&queue->lock);
    return 1;
}

u32 text_queue_drain(text_queue* queue)
{
    cs_enter(&queue->lock);
    text_request* list = queue->head;
    queue->head = nullptr;
    cs_leave(&queue->lock);

    u32 count = 0;
    while (list) {
        text_request* request = list;
        list = request->next;
        count++;
        // Without a receiver the game's answer would have nowhere to go.
        u64 handle = queue->receive ? game_call_text_handle(request->code) : 0;
        if (!handle) {
            mem_free(request); // no text under this code: dropped, its target stays requested
            continue;
        }
        u32 call_made = 0;
        game_call_text_request(handle, queue->receive, request, &call_made);
        // Once the game has been called it holds the request (also after a
        // fault, when it may have kept it); only a request it never saw is
        // freed here.
        if (!call_made)
            mem_free(request);
    }
    return count;
}
