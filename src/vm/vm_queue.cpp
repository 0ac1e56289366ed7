// The main-thread call queue and the VM events. SDL's renderer, textures and the overlay
// menu may only be touched on the main thread; other threads queue a function here and
// wait for its result.
#include "vm/display.h"
#include "platform/libc.h"
#include "platform/log.h"
#include "vm/vm_state.h"

#include <cstring>

namespace ruk::vm {

namespace {

// The queue's lock and the condition its requesters wait on. They live for the program's
// life (created on first use, never destroyed) so that a late requester never meets a
// destroyed mutex.
SDL_mutex* queue_mutex()
{
    static SDL_mutex* mutex = SDL_CreateMutex();
    return mutex;
}

SDL_cond* queue_condition()
{
    static SDL_cond* condition = SDL_CreateCond();
    return condition;
}

// Releases the queue mutex when a served function throws (the first fatal error): the
// request stays unanswered, but appending threads are not blocked for ever.
struct queue_lock {
    queue_lock() { SDL_LockMutex(queue_mutex()); }
    ~queue_lock() { SDL_UnlockMutex(queue_mutex()); }
    queue_lock(const queue_lock&) = delete;
    queue_lock& operator=(const queue_lock&) = delete;
};

void push_vm_event(int32_t code, void* data1, const char* name)
{
    SDL_Event event;
    libc::memset(&event, 0, sizeof event);
    event.type = SDL_USEREVENT;
    event.user.code = code;
    event.user.data1 = data1;
    if (SDL_PushEvent(&event) != 1) {
        LOG_E("failed to push %s event (%s)\n", name, SDL_GetError());
    }
}

} // namespace

intptr_t vm_call_on_main_thread(vm_main_thread_function function, intptr_t argument, intptr_t second_argument)
{
    if (vm_is_main_thread()) {
        return function(argument, second_argument);
    }
    // The request lives on this thread's stack: it is answered (or never, after a fatal
    // error) before this frame goes away.
    main_thread_call request{nullptr, function, argument, second_argument, 0, false};
    queue_lock lock;
    if (vm_state.queue_tail != nullptr) {
        vm_state.queue_tail->next = &request;
    } else {
        vm_state.queue_head = &request;
    }
    vm_state.queue_tail = &request;
    // Wakes the main thread when it waits for work (vm_wait_main_thread_request).
    SDL_CondBroadcast(queue_condition());
    while (!request.done) {
        SDL_CondWait(queue_condition(), queue_mutex());
    }
    return request.result;
}

bool vm_main_thread_queue_empty()
{
    queue_lock lock;
    return vm_state.queue_head == nullptr;
}

bool vm_serve_main_thread_request()
{
    queue_lock lock;
    main_thread_call* request = vm_state.queue_head;
    if (request == nullptr) {
        return false;
    }
    // The function runs with the mutex held, so appending waits until it has returned.
    request->result = request->function(request->argument, request->second_argument);
    vm_state.queue_head = request->next;
    if (vm_state.queue_head == nullptr) {
        vm_state.queue_tail = nullptr;
    }
    request->done = true;
    SDL_CondBroadcast(queue_condition());
    return true;
}

void vm_wait_main_thread_request(uint32_t timeout_ms)
{
    queue_lock lock;
    if (vm_state.queue_head == nullptr && !vm_state.main_thread_woken) {
        SDL_CondWaitTimeout(queue_condition(), queue_mutex(), timeout_ms);
    }
    vm_state.main_thread_woken = false;
}

void vm_post_process_terminated()
{
    push_vm_event(VM_EVENT_PROCESS_TERMINATED, nullptr, "VM_EVENT_PROCESS_TERMINATED");
    queue_lock lock;
    vm_state.main_thread_woken = true;
    SDL_CondBroadcast(queue_condition());
}

uint32_t vm_tap_release_callback(uint32_t interval, void* data)
{
    push_vm_event(VM_EVENT_MOUSE_BUTTON_UP, data, "VM_EVENT_MOUSE_BUTTON_UP");
    return 0;
}

uint32_t vm_busy_timer_callback(uint32_t interval, void* data)
{
    display_busy_end();
    return 0;
}

} // namespace ruk::vm
