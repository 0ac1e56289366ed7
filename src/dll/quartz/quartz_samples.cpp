// quartz.dll: the pin and media type enumerators, the renderers' memory allocators and
// their media samples.
//
// An allocator lends its buffers one sample at a time. The slot table is host memory under
// the allocator's lock, so claiming a slot and giving it back on another thread cannot
// meet; a GetBuffer that finds every buffer lent waits on the allocator's event, which the
// return of a sample and the owner's Stop set. Decommit with samples out keeps their buffers
// until each comes back.
#include "dll/quartz/quartz.h"

#include "dll/kernel32/kernel32.h"
#include "dll/todo.h"
#include "platform/log.h"

namespace ruk::dll::quartz {

// ---- Enumerators --------------------------------------------------------------------------------

uint32_t make_pin_enum(const com::com_class_type& cls, std::vector<uint32_t> pins)
{
    // The list stores bare addresses and takes no references of its own; Next adds one as it hands
    // a pin out. The pins must therefore stay alive for as long as the enumerator is used.
    auto list = std::make_shared<pin_list>();
    list->pins = std::move(pins);
    uint32_t enumerator = create_object(cls, make_box(list));
    if (enumerator != 0) {
        // A new object starts with a count of 0, so this is the caller's reference.
        com::com_class_addref(enumerator);
    }
    return enumerator;
}

// Made without a payload: Next answers S_FALSE straight away, so there is no list to hold and no
// position for Reset to rewind.
uint32_t make_media_type_enum(const com::com_class_type& cls)
{
    uint32_t enumerator = create_object(cls, nullptr);
    if (enumerator != 0) {
        com::com_class_addref(enumerator);
    }
    return enumerator;
}

namespace {

// QueryInterface for objects with a single interface. Their own IID and IUnknown both answer with
// the object's base address; for another IID, answer_query is given 0.
uint32_t query_one(const com::com_object& object, gguid riid, gword ppv, const guid& own)
{
    guid iid;
    if (!read_iid(riid, &iid)) {
        return E_POINTER;
    }
    const bool ok = com::guid_equal(&iid, &own) || com::guid_equal(&iid, &com::IID_IUnknown);
    return answer_query(object, ok ? object.address : 0, iid, ppv);
}

} // namespace

template <typename Table>
uint32_t EnumPins_QueryInterface(self<Table> thiz, gguid riid, gword ppv)
{
    return query_one(thiz.object(), riid, ppv, IID_IEnumPins);
}

// Hands out at most one pin per call, whatever cPins asks for. With a list of one pin, the first
// call gives the pin and a count of 1, and the second gives S_FALSE until Reset.
template <typename Table>
uint32_t EnumPins_Next(self<Table> thiz, uint32_t cPins, gword ppPins, gword pcFetched)
{
    pin_list* list = core_of<pin_list>(thiz);
    uint32_t* out = ppPins.get();
    if (list == nullptr || out == nullptr) {
        return E_POINTER;
    }
    const uint32_t position = list->position.load();
    if (position >= list->pins.size()) {
        return S_FALSE;
    }
    list->position = position + 1;
    const uint32_t pin = list->pins[position];
    // This reference belongs to the caller, which must release the pin.
    com::call_addref(pin);
    *out = pin;
    // The count is optional; a null pcFetched is skipped.
    if (uint32_t* fetched = pcFetched.get()) {
        *fetched = 1;
    }
    return S_OK;
}

template <typename Table>
uint32_t EnumPins_Reset(self<Table> thiz)
{
    if (pin_list* list = core_of<pin_list>(thiz)) {
        list->position = 0;
    }
    return S_OK;
}

template <typename Table>
uint32_t EnumMediaTypes_QueryInterface(self<Table> thiz, gguid riid, gword ppv)
{
    return query_one(thiz.object(), riid, ppv, IID_IEnumMediaTypes);
}

template <typename Table>
uint32_t EnumMediaTypes_Next(self<Table> thiz, uint32_t count, gword ppMediaTypes, gword pcFetched)
{
    return S_FALSE;
}

template <typename Table>
uint32_t EnumMediaTypes_Reset(self<Table> thiz)
{
    return S_OK;
}

// ---- Allocators -----------------------------------------------------------------------------------

namespace {

// SetProperties clamps to these bounds. 4 << 20 is 4194304 bytes, so 64 buffers of the largest
// size come to 256 MiB for one allocator.
constexpr int32_t MOST_BUFFERS = 64;
constexpr int32_t LARGEST_BUFFER = 4 << 20;
constexpr int32_t SMALLEST_AUDIO_BUFFER = 4096;

} // namespace

// The state behind one allocator. Each lent sample has its own holder on it, so it can outlive the
// allocator object until the last sample is given back.
struct allocator_core {
    // Guards the properties and the slot table with its flag and generation. It is not held while
    // buffers or sample objects are created or freed.
    std::mutex lock;
    // GetBuffer reads the owner's state through this and refuses to lend while the owner is
    // stopped.
    box<renderer_state> owner;
    const com::com_class_type* sample_class = nullptr;
    bool audio = false;
    allocator_properties properties{};
    // The committed buffers: guest addresses and the sample lent for each (0: free).
    bool committed = false;
    // Counts commits. A sample keeps the value it was lent under, so a late return is recognised:
    // slot 2 lent in generation 1 must not free slot 2 of generation 2, which is another buffer.
    uint32_t generation = 0;
    std::vector<uint32_t> buffers;
    // Parallel to buffers and of the same length. Between the claim of a slot and the creation of
    // its sample the entry is 1, a mark and not an address.
    std::vector<uint32_t> lent;
    // Being auto-reset, one signal lets one waiting GetBuffer go.
    uint32_t wake = 0; // auto-reset event
    uint32_t self = 0; // IMemAllocator
};

// One loan of one buffer. Generation, slot and buffer are copied at the claim, so the loan can
// still be settled after the allocator's tables were cleared. An empty allocator means that the
// buffer has already been given back.
struct sample_core {
    box<allocator_core> allocator;
    uint32_t generation = 0;
    uint32_t slot = 0;
    uint32_t buffer = 0;
    int32_t size = 0;
    // Bytes in use, kept between 0 and size by SetActualDataLength.
    int32_t actual = 0;
    int32_t sync_point = 0;
    int32_t preroll = 0;
    int32_t discontinuity = 0;
    int64_t start = 0;
    int64_t end = 0;
};

namespace {

// Returns a copy of the holder, which keeps the core alive while the calling method runs.
box<allocator_core> allocator_of(const com::com_object& object)
{
    auto* b = static_cast<box<allocator_core>*>(object.payload);
    return b != nullptr ? *b : box<allocator_core>();
}

// Gives slot `slot` of generation `generation` back: free again, or its buffer freed when
// the allocator was decommitted meanwhile.
void give_back(allocator_core& core, uint32_t generation, uint32_t slot, uint32_t buffer)
{
    bool orphan;
    {
        std::lock_guard lock(core.lock);
        // After a Decommit the table is empty, and after another Commit it describes different
        // buffers. Either way this buffer is in no table any more, so nobody but this call can
        // free it.
        orphan = !core.committed || generation != core.generation || slot >= core.lent.size();
        if (!orphan) {
            core.lent[slot] = 0;
        }
    }
    if (orphan) {
        task_free(buffer);
    } else if (core.wake != 0) {
        // Signalled after the slot is marked free and the lock released, so the GetBuffer that
        // wakes can find it. An orphan needs no signal, as its return makes no slot available.
        kernel32::_SetEvent(core.wake);
    }
}

} // namespace

uint32_t make_allocator(const com::com_class_type& cls, const com::com_class_type& sample_cls,
                        const box<renderer_state>& owner, bool audio)
{
    auto core = std::make_shared<allocator_core>();
    core->owner = owner;
    // Only the address is kept, so the class description must outlive the allocator; a temporary
    // would leave it dangling.
    core->sample_class = &sample_cls;
    core->audio = audio;
    // The arguments ask for an unnamed auto-reset event that starts unsignalled. If creation
    // fails, wake is 0, which the code that sets the event tests for.
    core->wake = kernel32::_CreateEventA(guest_ptr<void>(), 0, 0, guest_ptr<const char>());
    uint32_t allocator = create_object(cls, make_box(core));
    if (allocator != 0) {
        core->self = allocator;
        com::com_class_addref(allocator);
    }
    return allocator;
}

// Lets an owner that stops end a GetBuffer's wait early. The owner must store its stopped state
// first: the woken thread checks that state and would otherwise go back to waiting. An address of
// 0, or one that does not resolve, is ignored.
void allocator_wake(uint32_t allocator)
{
    com::com_object object;
    if (allocator != 0 && com::com_resolve(allocator, com::com_model::class_model, nullptr, &object)) {
        if (auto core = allocator_of(object); core && core->wake != 0) {
            kernel32::_SetEvent(core->wake);
        }
    }
}

template <typename Table>
uint32_t MemAllocator_QueryInterface(self<Table> thiz, gguid riid, gword ppv)
{
    return query_one(thiz.object(), riid, ppv, IID_IMemAllocator);
}

template <typename Table>
uint32_t MemAllocator_SetProperties(self<Table> thiz, guest_ptr<const allocator_properties> pRequest,
                                    guest_ptr<allocator_properties> pActual)
{
    const allocator_properties* request = pRequest.get();
    allocator_properties* actual = pActual.get();
    if (request == nullptr || actual == nullptr) {
        return E_POINTER;
    }
    // Copied before the result is written, so request and actual may point to the same memory.
    // Only the count and the size are adjusted; whatever else the structure carries is granted as
    // asked.
    allocator_properties granted = *request;
    auto core = allocator_of(thiz.object());
    // A request for 0 buffers becomes 1, and one for 100 becomes 64.
    granted.buffers = granted.buffers < 1 ? 1 : granted.buffers > MOST_BUFFERS ? MOST_BUFFERS : granted.buffers;
    // Audio has a higher floor: 1000 bytes become 4096, while a video request of 1000 stays as it
    // is.
    if (core->audio && granted.buffer_size < SMALLEST_AUDIO_BUFFER) {
        granted.buffer_size = SMALLEST_AUDIO_BUFFER;
    }
    // For both kinds, 5000000 bytes are cut to 4194304. A video request of 0 or less becomes 1.
    granted.buffer_size = granted.buffer_size < 1              ? 1
                          : granted.buffer_size > LARGEST_BUFFER ? LARGEST_BUFFER
                                                                 : granted.buffer_size;
    *actual = granted;
    std::lock_guard lock(core->lock);
    core->properties = granted;
    return S_OK;
}

template <typename Table>
uint32_t MemAllocator_Commit(self<Table> thiz)
{
    auto core = allocator_of(thiz.object());
    // A snapshot, so that the count and size stay the same through the allocation loop, which runs
    // without the lock.
    allocator_properties properties;
    {
        std::lock_guard lock(core->lock);
        // A Commit on a committed allocator succeeds and leaves the buffers and their loans alone.
        if (core->committed) {
            return S_OK;
        }
        properties = core->properties;
    }
    // SetProperties grants at least 1 of each, so this stops a Commit that came before it.
    if (properties.buffers < 1 || properties.buffer_size < 1) {
        return VFW_E_NOT_COMMITTED;
    }
    std::vector<uint32_t> buffers;
    for (int32_t i = 0; i < properties.buffers; ++i) {
        const uint32_t buffer = task_alloc(static_cast<uint32_t>(properties.buffer_size));
        if (buffer == 0) {
            LOG_E("failed to allocate %d buffers of %d bytes\n", properties.buffers, properties.buffer_size);
            // All or nothing: the buffers made so far are freed, and the allocator stays
            // uncommitted.
            for (uint32_t made : buffers) {
                task_free(made);
            }
            return E_OUTOFMEMORY;
        }
        buffers.push_back(buffer);
    }
    std::lock_guard lock(core->lock);
    core->buffers = std::move(buffers);
    core->lent.assign(core->buffers.size(), 0);
    // Written back so that the size GetBuffer puts into samples matches the buffers just made,
    // even if SetProperties ran during the allocation.
    core->properties = properties;
    core->committed = true;
    // From here on, samples still out from an earlier commit count as orphans, and give_back frees
    // their buffers.
    ++core->generation;
    return S_OK;
}

template <typename Table>
uint32_t MemAllocator_Decommit(self<Table> thiz)
{
    auto core = allocator_of(thiz.object());
    std::vector<uint32_t> free_now;
    {
        std::lock_guard lock(core->lock);
        if (!core->committed) {
            return S_OK;
        }
        for (size_t i = 0; i < core->buffers.size(); ++i) {
            // Lent buffers are left out, including those only claimed so far; give_back frees them
            // later because it finds the commit gone. With 4 buffers and 1 lent, 3 are freed now.
            if (core->lent[i] == 0) {
                free_now.push_back(core->buffers[i]);
            }
        }
        // The flag and the tables change under one lock, so no GetBuffer can claim a slot whose
        // buffer is about to be freed.
        core->committed = false;
        core->buffers.clear();
        core->lent.clear();
    }
    for (uint32_t buffer : free_now) {
        task_free(buffer);
    }
    if (core->wake != 0) {
        // A GetBuffer that is waiting wakes up and returns VFW_E_NOT_COMMITTED.
        kernel32::_SetEvent(core->wake);
    }
    return S_OK;
}

// Works in three steps: claims a slot under the lock, builds the sample object without it, then
// takes it again to record the object's address in the table. While all buffers are lent, the call
// blocks.
template <typename Table>
uint32_t MemAllocator_GetBuffer(self<Table> thiz, gword ppBuffer, uint32_t pStartTime, uint32_t pEndTime,
                                uint32_t dwFlags)
{
    uint32_t* out = ppBuffer.get();
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = 0;
    auto core = allocator_of(thiz.object());
    // The wait at the end of a round lasts at most 100 ms. One signal releases only one of several
    // waiters, so the others need the timeout to notice a Decommit or a stop.
    for (;;) {
        // Fresh in each round. Its allocator is filled in only when a slot is claimed, which is
        // what the test after the locked block relies on.
        auto sample = std::make_shared<sample_core>();
        {
            std::lock_guard lock(core->lock);
            // Both refusals are tested again in every round, since the state may have changed
            // during the wait.
            if (!core->committed) {
                return VFW_E_NOT_COMMITTED;
            }
            if (core->owner->state.load() == static_cast<int32_t>(STATE_STOPPED)) {
                return VFW_E_WRONG_STATE;
            }
            for (size_t i = 0; i < core->lent.size(); ++i) {
                if (core->lent[i] == 0) {
                    core->lent[i] = 1; // claimed; the sample's address follows
                    sample->allocator = core;
                    sample->generation = core->generation;
                    sample->slot = static_cast<uint32_t>(i);
                    sample->buffer = core->buffers[i];
                    sample->size = core->properties.buffer_size;
                    break;
                }
            }
        }
        if (sample->allocator) {
            const uint32_t object = create_object(*core->sample_class, make_box(sample));
            if (object == 0) {
                // No sample will exist to return this slot, so it is given back here; otherwise
                // the buffer would stay lent for good.
                give_back(*core, sample->generation, sample->slot, sample->buffer);
                return E_OUTOFMEMORY;
            }
            com::com_class_addref(object);
            {
                std::lock_guard lock(core->lock);
                // The allocator may have been decommitted since the claim, and even committed
                // again. The slot number would then lie outside the table or mark a buffer of the
                // new set as lent. The caller still gets its sample, whose own buffer is freed on
                // return.
                if (core->committed && sample->generation == core->generation) {
                    core->lent[sample->slot] = object;
                }
            }
            *out = object;
            return S_OK;
        }
        // Every buffer is lent: wait for one to come back, or for the owner to stop.
        kernel32::_WaitForSingleObject(core->wake, 100);
    }
}

// Finds the allocator's core through the sample itself, which is why MediaSample_Release can pass
// 0 as the allocator.
uint32_t allocator_release_buffer(uint32_t allocator, uint32_t sample)
{
    (void)allocator;
    com::com_object object;
    if (!com::com_resolve(sample, com::com_model::class_model, nullptr, &object)) {
        return E_POINTER;
    }
    auto* b = static_cast<box<sample_core>*>(object.payload);
    // An empty allocator means an earlier return. Going on would free a slot that may already be
    // lent to another sample.
    if (b == nullptr || !*b || !(*b)->allocator) {
        return VFW_E_NOT_COMMITTED;
    }
    sample_core& s = **b;
    give_back(*s.allocator, s.generation, s.slot, s.buffer);
    // Marks the sample as returned. It must follow give_back, which works on the core that this
    // holder may be the last to keep alive.
    s.allocator.reset();
    return S_OK;
}

// ---- Samples ---------------------------------------------------------------------------------------

template <typename Table>
uint32_t MediaSample_QueryInterface(self<Table> thiz, gguid riid, gword ppv)
{
    return query_one(thiz.object(), riid, ppv, IID_IMediaSample);
}

template <typename Table>
uint32_t MediaSample_Release(com::com_this<Table, 0> thiz)
{
    // The last release gives the buffer back while the payload with its slot still exists. If the
    // buffer was returned earlier, that call answers VFW_E_NOT_COMMITTED, which is ignored here.
    if (vm::atomic_get(thiz->count()) == 1) {
        allocator_release_buffer(0, thiz.address());
    }
    return com::com_class_release_object(thiz.object());
}

// The address is good only until the buffer is given back. The field keeps its value after that,
// though the buffer may be freed or lent to another sample.
template <typename Table>
uint32_t MediaSample_GetPointer(self<Table> thiz, gword ppBuffer)
{
    uint32_t* out = ppBuffer.get();
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = core_of<sample_core>(thiz)->buffer;
    return S_OK;
}

// The capacity of the buffer, not the number of bytes filled in; GetActualDataLength gives that.
template <typename Table>
uint32_t MediaSample_GetSize(self<Table> thiz)
{
    return static_cast<uint32_t>(core_of<sample_core>(thiz)->size);
}

template <typename Table>
uint32_t MediaSample_GetTime(self<Table> thiz, guest_ptr<int64_t> pStart, guest_ptr<int64_t> pEnd)
{
    int64_t* start = pStart.get();
    int64_t* end = pEnd.get();
    if (start == nullptr || end == nullptr) {
        return E_POINTER;
    }
    // A sample whose times were never set reports 0 for both.
    sample_core* s = core_of<sample_core>(thiz);
    *start = s->start;
    *end = s->end;
    return S_OK;
}

template <typename Table>
uint32_t MediaSample_SetTime(self<Table> thiz, guest_ptr<const int64_t> pStart, guest_ptr<const int64_t> pEnd)
{
    sample_core* s = core_of<sample_core>(thiz);
    const int64_t* start = pStart.get();
    const int64_t* end = pEnd.get();
    // A null pointer stores 0, so SetTime with two nulls puts the times back to their initial
    // values.
    s->start = start != nullptr ? *start : 0;
    s->end = end != nullptr ? *end : 0;
    return S_OK;
}

template <typename Table>
uint32_t MediaSample_SetSyncPoint(self<Table> thiz, int32_t value)
{
    // Kept as given, without reduction to 0 or 1. Like the other marks it belongs to this loan
    // alone: the next GetBuffer makes a new record, in which they start at 0.
    core_of<sample_core>(thiz)->sync_point = value;
    return S_OK;
}

template <typename Table>
uint32_t MediaSample_SetPreroll(self<Table> thiz, int32_t value)
{
    core_of<sample_core>(thiz)->preroll = value;
    return S_OK;
}

template <typename Table>
uint32_t MediaSample_GetActualDataLength(self<Table> thiz)
{
    return static_cast<uint32_t>(core_of<sample_core>(thiz)->actual);
}

template <typename Table>
uint32_t MediaSample_SetActualDataLength(self<Table> thiz, int32_t length)
{
    sample_core* s = core_of<sample_core>(thiz);
    // The whole capacity is allowed: with a size of 4096, 4096 passes and 4097 is refused. A
    // negative length gets the same error, and a refusal keeps the earlier length.
    if (length < 0 || length > s->size) {
        return VFW_E_BUFFER_OVERFLOW;
    }
    s->actual = length;
    return S_OK;
}

template <typename Table>
uint32_t MediaSample_SetDiscontinuity(self<Table> thiz, int32_t value)
{
    core_of<sample_core>(thiz)->discontinuity = value;
    return S_OK;
}

template <typename Table>
uint32_t MediaSample_SetMediaTime(self<Table> thiz, uint32_t pStart, uint32_t pEnd)
{
    // Two null pointers ask for the media time to be cleared. None is ever stored, so there is
    // nothing to do.
    if (pStart == 0 && pEnd == 0) {
        return S_OK;
    }
    TODO_NOTE("return E_NOTIMPL\n");
    return E_NOTIMPL;
}

// ---- Instantiations ------------------------------------------------------------------------------

#define QZ_ENUM_PINS(T)                                                                                            \
    template uint32_t EnumPins_QueryInterface<T>(self<T>, gguid, gword);                                           \
    template uint32_t EnumPins_Next<T>(self<T>, uint32_t, gword, gword);                                           \
    template uint32_t EnumPins_Reset<T>(self<T>);
// The template bodies are defined in this .cpp, so other sources can link only to the
// instantiations listed from here on. A further class that uses these bodies needs its own line.
QZ_ENUM_PINS(CAsyncReaderEnumPins)
QZ_ENUM_PINS(CAudioRenderEnumPins)
QZ_ENUM_PINS(CVideoRendererEnumPins)
QZ_ENUM_PINS(CWaveParserEnumPins)
#define QZ_ENUM_TYPES(T)                                                                                           \
    template uint32_t EnumMediaTypes_QueryInterface<T>(self<T>, gguid, gword);                                     \
    template uint32_t EnumMediaTypes_Next<T>(self<T>, uint32_t, gword, gword);                                     \
    template uint32_t EnumMediaTypes_Reset<T>(self<T>);
QZ_ENUM_TYPES(CAudioRenderEnumMediaTypes)
QZ_ENUM_TYPES(CVideoRendererEnumMediaTypes)
QZ_ENUM_TYPES(CWaveParserEnumMediaTypes)
#define QZ_ALLOCATOR(T)                                                                                            \
    template uint32_t MemAllocator_QueryInterface<T>(self<T>, gguid, gword);                                       \
    template uint32_t MemAllocator_SetProperties<T>(self<T>, guest_ptr<const allocator_properties>,               \
                                                    guest_ptr<allocator_properties>);                              \
    template uint32_t MemAllocator_Commit<T>(self<T>);                                                             \
    template uint32_t MemAllocator_Decommit<T>(self<T>);                                                           \
    template uint32_t MemAllocator_GetBuffer<T>(self<T>, gword, uint32_t, uint32_t, uint32_t);
QZ_ALLOCATOR(CAudioRenderMemAllocator)
QZ_ALLOCATOR(CVideoRendererMemAllocator)
#define QZ_SAMPLE(T)                                                                                               \
    template uint32_t MediaSample_QueryInterface<T>(self<T>, gguid, gword);                                        \
    template uint32_t MediaSample_Release<T>(com::com_this<T, 0>);                                                 \
    template uint32_t MediaSample_GetPointer<T>(self<T>, gword);                                                   \
    template uint32_t MediaSample_GetSize<T>(self<T>);                                                             \
    template uint32_t MediaSample_GetTime<T>(self<T>, guest_ptr<int64_t>, guest_ptr<int64_t>);                     \
    template uint32_t MediaSample_SetTime<T>(self<T>, guest_ptr<const int64_t>, guest_ptr<const int64_t>);         \
    template uint32_t MediaSample_SetSyncPoint<T>(self<T>, int32_t);                                               \
    template uint32_t MediaSample_SetPreroll<T>(self<T>, int32_t);                                                 \
    template uint32_t MediaSample_GetActualDataLength<T>(self<T>);                                                 \
    template uint32_t MediaSample_SetActualDataLength<T>(self<T>, int32_t);                                        \
    template uint32_t MediaSample_SetDiscontinuity<T>(self<T>, int32_t);                                           \
    template uint32_t MediaSample_SetMediaTime<T>(self<T>, uint32_t, uint32_t);
QZ_SAMPLE(CAudioRenderMediaSample)
QZ_SAMPLE(CVideoRendererMediaSample)

} // namespace ruk::dll::quartz
