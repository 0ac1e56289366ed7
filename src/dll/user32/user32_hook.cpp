// user32 hooks: SetWindowsHookEx, CallNextHookEx and the walk that runs a thread's hooks.
//
// The table is guarded by the user32 lock. A walk copies the procedures it is to call under the lock and calls them
// after releasing it: a hook procedure that sends to another thread would otherwise hold every other thread's
// retrieval back while it waits for them. A hook may only name a thread of the calling process, since its procedure
// is an address in that process's memory.
#include "dll/user32/user32_hook.h"

#include "dll/guest_args.h"
#include "dll/user32/user32.h"
#include "vm/call.h"
#include "platform/log.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"

#include <vector>

namespace ruk::dll::user32 {

namespace {

struct hook_entry {
    uint8_t used;
    int32_t id_hook;
    vm::thread_context* thread; // referenced while the entry is used
    vm::process_context* process;
    uint32_t procedure;
};

hook_entry g_hooks[HOOK_SLOTS];

bool valid_hook_type(int32_t idHook)
{
    return idHook >= WH_MIN && idHook <= WH_MAX;
}

// Takes the first free entry; -1 for a type outside -1..14 or a full table.
int32_t add_hook(int32_t idHook, vm::thread_context* thread, uint32_t procedure)
{
    if (!valid_hook_type(idHook)) {
        return -1;
    }
    user32_guard lock;
    for (uint32_t i = 0; i < HOOK_SLOTS; ++i) {
        if (g_hooks[i].used == 0) {
            g_hooks[i] = {1, idHook, thread, vm::thread_get_process(thread), procedure};
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

// Frees the entries `matches` picks and then gives their thread references back (outside the lock: the last
// reference of an ended thread frees its record).
template <typename Match>
void drop_hooks(Match matches)
{
    std::vector<vm::thread_context*> released;
    {
        user32_guard lock;
        for (hook_entry& entry : g_hooks) {
            if (entry.used != 0 && matches(entry)) {
                released.push_back(entry.thread);
                entry = hook_entry{};
            }
        }
    }
    for (vm::thread_context* thread : released) {
        if (vm::thread_release(thread) < 0) {
            LOG_E("failed to release thread %p\n", static_cast<void*>(thread));
        }
    }
}

} // namespace

int32_t call_hooks(int32_t idHook, uint32_t code, uint32_t wParam, uint32_t lParam)
{
    if (!valid_hook_type(idHook)) {
        return -1;
    }
    vm::thread_context* self = vm::thread_get_current();
    uint32_t procedures[HOOK_SLOTS];
    uint32_t count = 0;
    {
        user32_guard lock;
        for (const hook_entry& entry : g_hooks) {
            if (entry.used != 0 && entry.id_hook == idHook && entry.thread == self) {
                procedures[count++] = entry.procedure;
            }
        }
    }
    int32_t result = 0;
    for (uint32_t i = 0; i < count; ++i) {
        result = static_cast<int32_t>(vm::call_guest_stdcall(self, procedures[i], 3, code, wParam, lParam));
        if (result != 0) {
            LOG_E("failed to call hook proc 0x%08x (ret=%d)\n", procedures[i], result);
            break;
        }
    }
    return result;
}

void drop_thread_hooks(vm::thread_context* thread)
{
    drop_hooks([thread](const hook_entry& entry) { return entry.thread == thread; });
}

void drop_process_hooks(vm::process_context* process)
{
    drop_hooks([process](const hook_entry& entry) { return entry.process == process; });
}

void reset_hooks()
{
    user32_guard lock;
    for (hook_entry& entry : g_hooks) {
        entry = hook_entry{};
    }
}

uint32_t _SetWindowsHookExA(int32_t idHook, uint32_t lpfn, uint32_t hMod, uint32_t dwThreadId)
{
    TODO_NOTE("idHook=%d, lpfn=0x%08x, hMod=0x%08x, dwThreadId=0x%08x\n", idHook, lpfn, hMod, dwThreadId);
    if (dwThreadId == 0) {
        TODO_STOP("associate hook procedure to all threads\n");
    }
    vm::thread_context* thread = vm::thread_get_by_id(dwThreadId);
    if (thread == nullptr) {
        LOG_E("failed to get thread context (dwThreadId=0x%08x)\n", dwThreadId);
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (vm::thread_get_process(thread) != vm::process_get_current()) {
        // The procedure is an address in the caller's memory; the other process's thread could not run it.
        vm::thread_release(thread);
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The entry keeps the reference until it is dropped.
    const int32_t index = add_hook(idHook, thread, lpfn);
    if (index < 0) {
        vm::thread_release(thread);
        LOG_E("failed to register hook procedure\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    return HOOK_HANDLE_BASE + static_cast<uint32_t>(index);
}

uint32_t _SetWindowsHookExW(int32_t idHook, uint32_t lpfn, uint32_t hMod, uint32_t dwThreadId)
{
    TODO_NOTE("idHook=%d, lpfn=0x%08x, hMod=0x%08x, dwThreadId=0x%08x\n", idHook, lpfn, hMod, dwThreadId);
    return _SetWindowsHookExA(idHook, lpfn, hMod, dwThreadId);
}

uint32_t _CallNextHookEx(uint32_t hhk, int32_t nCode, uint32_t wParam, uint32_t lParam)
{
    LOG_W("%s: [STUB] hhk=0x%08x, nCode=%d, wParam=0x%08x, lParam=0x%08x\n", "_CallNextHookEx", hhk, nCode, wParam,
          lParam);
    return 0;
}

} // namespace ruk::dll::user32
