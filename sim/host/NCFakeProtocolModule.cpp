#include "NCFakeProtocolModule.h"

#include <sstream>
#include <stdexcept>
#include <utility>

namespace nchost {

struct FakeProtocolModule::Impl {
    struct Instance {
        FakeInstanceInfo info;
        int callsRunning = 0;   // entries other than 11 under way on this instance
        int deliveries = 0;     // callbacks into the plug-in under way from this instance
        bool destroying = false;
    };

    explicit Impl(std::vector<std::string> moduleNames);
    ~Impl();

    uintptr_t Create(size_t nameIndex, uint32_t address, uint32_t flags, const char* user, const char* password,
                     const char* streamAddress, uint32_t videoPort, uint32_t zero, NCStreamDataClbk frameCallback,
                     uint32_t streamIndex, void* frameContext);
    uintptr_t CreateLocked(size_t nameIndex, uint32_t address, uint32_t flags, const char* user, const char* password,
                           const char* streamAddress, uint32_t videoPort, uint32_t zero,
                           NCStreamDataClbk frameCallback, uint32_t streamIndex, void* frameContext,
                           std::function<void(uint32_t)>* hook);
    uint32_t Destroy(uintptr_t handle);
    // Runs one entry other than 0 and 11: effect(instance) under the mutex, then the entry's delay.
    uint32_t Enter(FakeEntryCall call, const std::function<void(Instance&, uint32_t answer)>& effect);
    uint32_t AnswerLocked(const Instance& instance, int entry) const;
    void FaultLocked(const std::string& text) { faults.push_back(text); }
    void RecordLocked(FakeEntryCall&& call) {
        if (recording) calls.push_back(std::move(call));
    }

    template <typename Pick, typename Invoke>
    std::optional<uint32_t> Deliver(uintptr_t handle, Pick pick, Invoke invoke);

    std::vector<std::string> names;
    std::vector<NCProtocolTable> tables;  // one per name, never resized after construction
    std::vector<size_t> createSlots;      // entry-0 trampolines owned by this module set
    size_t unattributedStart = 0;         // first process-wide fault recorded during our life

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<FakeEntryCall> calls;
    bool recording = true;  // false: table calls are not kept (long runs)
    std::map<std::string, size_t> getterCalls;
    std::map<std::string, size_t> gets;
    std::map<std::string, size_t> releases;
    std::map<uintptr_t, std::shared_ptr<Instance>> instances;
    std::vector<uintptr_t> creationOrder;
    std::map<int, uint32_t> answers;
    std::map<std::pair<uint32_t, int>, uint32_t> streamAnswers;
    std::map<std::pair<uintptr_t, int>, uint32_t> handleAnswers;
    std::optional<uintptr_t> nextHandle;
    std::map<int, std::chrono::microseconds> delays;
    std::function<void(uint32_t)> createHook;
    std::map<int, std::function<void(uintptr_t)>> entryHooks;
    std::vector<std::string> faults;

    std::vector<std::thread> threads;
    std::atomic<bool> stopThreads{false};
};

namespace {

std::string Hex(uintptr_t v) {
    std::ostringstream out;
    out << "0x" << std::hex << v;
    return out.str();
}

std::string Copy(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// Process-wide: which module set owns a handle, and which module set and name each entry-0 trampoline
// serves. Entry 0 carries no handle and no context, so each table gets a Create function of its own.
struct Registry {
    std::mutex mutex;
    std::map<uintptr_t, FakeProtocolModule::Impl*> handles;
    struct Slot {
        FakeProtocolModule::Impl* owner = nullptr;
        size_t nameIndex = 0;
    };
    static constexpr size_t kSlots = 48;
    Slot slots[kSlots];
    std::vector<std::string> unattributed;  // calls on handles that no live module set knows
    uintptr_t nextHandle = 0x5100;
};

Registry& TheRegistry() {
    static Registry* registry = new Registry;  // never destroyed: entries may run during exit
    return *registry;
}

FakeProtocolModule::Impl* OwnerOf(uintptr_t handle, int entry) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.handles.find(handle);
    if (it != r.handles.end()) return it->second;
    r.unattributed.push_back("entry " + std::to_string(entry) + " on unknown handle " + Hex(handle));
    return nullptr;
}

template <size_t N>
uintptr_t CreateTrampoline(uint32_t address, uint32_t flags, const char* user, const char* password,
                           const char* streamAddress, uint32_t videoPort, uint32_t zero, NCStreamDataClbk frameCallback,
                           uint32_t streamIndex, void* frameContext) {
    Registry& r = TheRegistry();
    Registry::Slot slot;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        slot = r.slots[N];
    }
    if (slot.owner == nullptr) return 0;
    return slot.owner->Create(slot.nameIndex, address, flags, user, password, streamAddress, videoPort, zero,
                              frameCallback, streamIndex, frameContext);
}

using CreateFn = decltype(NCProtocolTable::Create);

template <size_t... I>
constexpr std::array<CreateFn, sizeof...(I)> MakeTrampolines(std::index_sequence<I...>) {
    return {&CreateTrampoline<I>...};
}

const std::array<CreateFn, Registry::kSlots> kTrampolines = MakeTrampolines(std::make_index_sequence<Registry::kSlots>());

FakeEntryCall Call(int entry, uintptr_t handle, std::initializer_list<uintptr_t> words = {}) {
    FakeEntryCall c;
    c.entry = entry;
    c.handle = handle;
    size_t i = 0;
    for (uintptr_t w : words) c.words[i++] = w;
    return c;
}

uintptr_t Word(const void* p) { return reinterpret_cast<uintptr_t>(p); }
template <typename Fn>
uintptr_t FnWord(Fn fn) {
    return reinterpret_cast<uintptr_t>(fn);
}

uint32_t Plain(uintptr_t handle, int entry, std::initializer_list<uintptr_t> words = {}) {
    FakeProtocolModule::Impl* impl = OwnerOf(handle, entry);
    if (impl == nullptr) return 0;
    return impl->Enter(Call(entry, handle, words), nullptr);
}

// ---- The table entries (C calling convention) ----

uint32_t EntryOp1(uintptr_t h, uintptr_t w1, uintptr_t w2, uintptr_t w3) { return Plain(h, 1, {w1, w2, w3}); }
uint32_t EntryOp2(uintptr_t h) { return Plain(h, 2); }
uint32_t EntryOp3(uintptr_t h) { return Plain(h, 3); }
uint32_t EntryOp4(uintptr_t h) { return Plain(h, 4); }
uint32_t EntryOp5(uintptr_t h) { return Plain(h, 5); }

uint32_t EntrySetSecureParam(uintptr_t h, const char* file) {
    FakeProtocolModule::Impl* impl = OwnerOf(h, kEntrySetSecureParam);
    if (impl == nullptr) return 0;
    FakeEntryCall c = Call(kEntrySetSecureParam, h, {Word(file)});
    c.text = Copy(file);
    return impl->Enter(std::move(c), nullptr);
}

uint32_t EntryStart(uintptr_t h) {
    FakeProtocolModule::Impl* impl = OwnerOf(h, kEntryStart);
    if (impl == nullptr) return 0;
    return impl->Enter(Call(kEntryStart, h), [](FakeProtocolModule::Impl::Instance& i, uint32_t answer) {
        if (answer == ENC_SUCCESSFUL || answer == ENC_NO_AUDIO_DATA) i.info.running = true;
    });
}

uint32_t EntrySetToStop(uintptr_t h) { return Plain(h, kEntrySetToStop); }

uint32_t EntryStop(uintptr_t h) {
    FakeProtocolModule::Impl* impl = OwnerOf(h, kEntryStop);
    if (impl == nullptr) return 0;
    return impl->Enter(Call(kEntryStop, h), [](FakeProtocolModule::Impl::Instance& i, uint32_t) {
        i.info.running = false;
    });
}

uint32_t EntryForceKeyFrame(uintptr_t h) { return Plain(h, kEntryForceKeyFrame); }

uint32_t EntryDestroy(uintptr_t h) {
    FakeProtocolModule::Impl* impl = OwnerOf(h, kEntryDestroy);
    if (impl == nullptr) return 0;
    return impl->Destroy(h);
}

#define NC_FAKE_SETTER(name, entry, FnType, member)                                                           \
    uint32_t name(uintptr_t h, FnType fn, void* context) {                                                   \
        FakeProtocolModule::Impl* impl = OwnerOf(h, entry);                                                  \
        if (impl == nullptr) return 0;                                                                       \
        return impl->Enter(Call(entry, h, {FnWord(fn), Word(context)}),                                      \
                           [fn, context](FakeProtocolModule::Impl::Instance& i, uint32_t) {                  \
                               i.info.registered.member = fn;                                                \
                               i.info.registered.member##Context = context;                                  \
                           });                                                                               \
    }

NC_FAKE_SETTER(EntrySetVideoClbk, kEntrySetVideoClbk, NCProtVideoClbk, video)
NC_FAKE_SETTER(EntrySetAudioClbk, kEntrySetAudioClbk, NCProtAudioClbk, audio)
NC_FAKE_SETTER(EntrySetDomeDataClbk, kEntrySetDomeDataClbk, NCProtDomeDataClbk, domeData)
NC_FAKE_SETTER(EntrySetNotifyClbk, kEntrySetNotifyClbk, NCProtNotifyClbk, notify)
NC_FAKE_SETTER(EntrySetConfigChangedClbk, kEntrySetConfigChangedClbk, NCProtConfigChangedClbk, configChanged)
NC_FAKE_SETTER(EntrySetMetaDataClbk, kEntrySetMetaDataClbk, NCProtMetaDataClbk, metadata)
NC_FAKE_SETTER(EntrySetErrorLogClbk, kEntrySetErrorLogClbk, ErrorLogClbk, errorLog)
#undef NC_FAKE_SETTER

uint32_t EntryOp14(uintptr_t h, uintptr_t w1, uintptr_t w2) { return Plain(h, kEntryOp14, {w1, w2}); }

uint32_t EntrySetAlarmClbks(uintptr_t h, NCProtAlarmClbk alarmFn, NCProtAlarmStateClbk stateFn, void* context) {
    FakeProtocolModule::Impl* impl = OwnerOf(h, kEntrySetAlarmClbks);
    if (impl == nullptr) return 0;
    return impl->Enter(Call(kEntrySetAlarmClbks, h, {FnWord(alarmFn), FnWord(stateFn), Word(context)}),
                       [=](FakeProtocolModule::Impl::Instance& i, uint32_t) {
                           i.info.registered.alarm = alarmFn;
                           i.info.registered.alarmState = stateFn;
                           i.info.registered.alarmContext = context;
                       });
}

uint32_t EntrySetAuxClbks(uintptr_t h, NCProtAuxEventClbk eventFn, NCProtAuxStateClbk stateFn, void* context) {
    FakeProtocolModule::Impl* impl = OwnerOf(h, kEntrySetAuxClbks);
    if (impl == nullptr) return 0;
    return impl->Enter(Call(kEntrySetAuxClbks, h, {FnWord(eventFn), FnWord(stateFn), Word(context)}),
                       [=](FakeProtocolModule::Impl::Instance& i, uint32_t) {
                           i.info.registered.auxEvent = eventFn;
                           i.info.registered.auxState = stateFn;
                           i.info.registered.auxContext = context;
                       });
}

uint32_t EntryIsConnected(uintptr_t h) { return Plain(h, kEntryIsConnected); }

uint32_t EntrySendMsg(uintptr_t h, const char* message, uint32_t length) {
    FakeProtocolModule::Impl* impl = OwnerOf(h, kEntrySendMsg);
    if (impl == nullptr) return 0;
    FakeEntryCall c = Call(kEntrySendMsg, h, {Word(message), length});
    if (message != nullptr) c.text.assign(message, length);
    return impl->Enter(std::move(c), nullptr);
}

uint32_t EntryOp24(uintptr_t h) { return Plain(h, kEntryOp24); }
uint32_t EntryOp25(uintptr_t h, uintptr_t w1, uintptr_t w2) { return Plain(h, kEntryOp25, {w1, w2}); }

NCProtocolTable MakeTable(CreateFn create) {
    NCProtocolTable t{};
    t.Create = create;
    t.Op1 = &EntryOp1;
    t.Op2 = &EntryOp2;
    t.Op3 = &EntryOp3;
    t.Op4 = &EntryOp4;
    t.Op5 = &EntryOp5;
    t.SetSecureParam = &EntrySetSecureParam;
    t.Start = &EntryStart;
    t.SetToStop = &EntrySetToStop;
    t.Stop = &EntryStop;
    t.ForceKeyFrame = &EntryForceKeyFrame;
    t.Destroy = &EntryDestroy;
    t.SetVideoClbk = &EntrySetVideoClbk;
    t.SetAudioClbk = &EntrySetAudioClbk;
    t.Op14 = &EntryOp14;
    t.SetDomeDataClbk = &EntrySetDomeDataClbk;
    t.SetNotifyClbk = &EntrySetNotifyClbk;
    t.SetAlarmClbks = &EntrySetAlarmClbks;
    t.SetAuxClbks = &EntrySetAuxClbks;
    t.SetConfigChangedClbk = &EntrySetConfigChangedClbk;
    t.SetMetaDataClbk = &EntrySetMetaDataClbk;
    t.SetErrorLogClbk = &EntrySetErrorLogClbk;
    t.IsConnected = &EntryIsConnected;
    t.SendMsg = &EntrySendMsg;
    t.Op24 = &EntryOp24;
    t.Op25 = &EntryOp25;
    return t;
}

}  // namespace

// ---- Impl ----

FakeProtocolModule::Impl::Impl(std::vector<std::string> moduleNames) : names(std::move(moduleNames)) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    unattributedStart = r.unattributed.size();
    tables.reserve(names.size());
    for (size_t n = 0; n < names.size(); ++n) {
        size_t slot = Registry::kSlots;
        for (size_t s = 0; s < Registry::kSlots; ++s) {
            if (r.slots[s].owner == nullptr) {
                slot = s;
                break;
            }
        }
        if (slot == Registry::kSlots) throw std::runtime_error("too many fake protocol modules at once");
        r.slots[slot] = {this, n};
        createSlots.push_back(slot);
        tables.push_back(MakeTable(kTrampolines[slot]));
    }
}

FakeProtocolModule::Impl::~Impl() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (size_t slot : createSlots) r.slots[slot] = {};
    for (auto it = r.handles.begin(); it != r.handles.end();) {
        it = it->second == this ? r.handles.erase(it) : std::next(it);
    }
}

uintptr_t FakeProtocolModule::Impl::Create(size_t nameIndex, uint32_t address, uint32_t flags, const char* user,
                                           const char* password, const char* streamAddress, uint32_t videoPort,
                                           uint32_t zero, NCStreamDataClbk frameCallback, uint32_t streamIndex,
                                           void* frameContext) {
    std::function<void(uint32_t)> hook;
    const uintptr_t handle = CreateLocked(nameIndex, address, flags, user, password, streamAddress, videoPort, zero,
                                          frameCallback, streamIndex, frameContext, &hook);
    if (hook) hook(streamIndex);  // on the caller's thread, the module's mutex released
    return handle;
}

uintptr_t FakeProtocolModule::Impl::CreateLocked(size_t nameIndex, uint32_t address, uint32_t flags,
                                                 const char* user, const char* password, const char* streamAddress,
                                                 uint32_t videoPort, uint32_t zero, NCStreamDataClbk frameCallback,
                                                 uint32_t streamIndex, void* frameContext,
                                                 std::function<void(uint32_t)>* hook) {
    std::lock_guard<std::mutex> lock(mutex);
    *hook = createHook;
    uintptr_t handle = 0;
    {
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> registryLock(r.mutex);
        if (nextHandle) {
            handle = *nextHandle;
            nextHandle.reset();
        } else {
            handle = r.nextHandle;
            r.nextHandle += 0x10;
        }
        if (r.handles.count(handle) != 0) FaultLocked("entry 0 asked to reuse handle " + Hex(handle));
        r.handles[handle] = this;
    }
    FakeEntryCall c = Call(kEntryCreate, handle,
                           {address, flags, Word(user), Word(password), Word(streamAddress), videoPort, zero,
                            FnWord(frameCallback), streamIndex, Word(frameContext)});
    c.module = names[nameIndex];
    c.user = Copy(user);
    c.password = Copy(password);
    c.streamAddress = Copy(streamAddress);
    c.answer = static_cast<uint32_t>(handle);

    auto instance = std::make_shared<Instance>();
    instance->info.handle = handle;
    instance->info.module = c.module;
    instance->info.creation = c;
    instance->info.frameCallback = frameCallback;
    instance->info.streamIndex = streamIndex;
    instance->info.frameContext = frameContext;
    instances[handle] = instance;
    creationOrder.push_back(handle);
    RecordLocked(std::move(c));
    return handle;
}

uint32_t FakeProtocolModule::Impl::Destroy(uintptr_t handle) {
    std::unique_lock<std::mutex> lock(mutex);
    FakeEntryCall c = Call(kEntryDestroy, handle);
    auto it = instances.find(handle);
    if (it == instances.end() || it->second->destroying) {
        FaultLocked("entry 11 on destroyed handle " + Hex(handle));
        RecordLocked(std::move(c));
        return 0;
    }
    Instance& instance = *it->second;
    c.module = instance.info.module;
    if (instance.callsRunning > 0) {
        FaultLocked("entry 11 on handle " + Hex(handle) + " while " + std::to_string(instance.callsRunning) +
                    " other call(s) on it still run");
    }
    instance.destroying = true;
    instance.info.running = false;
    c.answer = AnswerLocked(instance, kEntryDestroy);
    const uint32_t answer = c.answer;
    RecordLocked(std::move(c));
    // A real module stops its threads before the handle goes: deliveries under way finish first.
    auto keep = it->second;
    changed.wait(lock, [&] { return keep->deliveries == 0; });
    keep->info.destroyed = true;
    return answer;
}

uint32_t FakeProtocolModule::Impl::AnswerLocked(const Instance& instance, int entry) const {
    auto h = handleAnswers.find({instance.info.handle, entry});
    if (h != handleAnswers.end()) return h->second;
    auto s = streamAnswers.find({instance.info.streamIndex, entry});
    if (s != streamAnswers.end()) return s->second;
    auto a = answers.find(entry);
    if (a != answers.end()) return a->second;
    if (entry == kEntryIsConnected) return instance.info.running ? 1 : 0;
    return 0;
}

uint32_t FakeProtocolModule::Impl::Enter(FakeEntryCall call,
                                         const std::function<void(Instance&, uint32_t answer)>& effect) {
    std::shared_ptr<Instance> instance;
    std::chrono::microseconds delay{0};
    uint32_t answer = 0;
    const uintptr_t handle = call.handle;
    std::function<void(uintptr_t)> hook;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = instances.find(call.handle);
        if (it == instances.end() || it->second->destroying) {
            FaultLocked("entry " + std::to_string(call.entry) + " on destroyed handle " + Hex(call.handle));
            RecordLocked(std::move(call));
            return 0;
        }
        instance = it->second;
        call.module = instance->info.module;
        answer = AnswerLocked(*instance, call.entry);
        if (effect) effect(*instance, answer);
        call.answer = answer;
        auto d = delays.find(call.entry);
        if (d != delays.end()) delay = d->second;
        auto h = entryHooks.find(call.entry);
        if (h != entryHooks.end()) hook = h->second;
        RecordLocked(std::move(call));
        // Counted with or without a delay, so that entry 11 meeting this call is caught either way; the
        // delay only widens the window.
        ++instance->callsRunning;
    }
    if (delay.count() != 0) std::this_thread::sleep_for(delay);
    {
        std::lock_guard<std::mutex> lock(mutex);
        --instance->callsRunning;
    }
    if (hook) hook(handle);
    return answer;
}

template <typename Pick, typename Invoke>
std::optional<uint32_t> FakeProtocolModule::Impl::Deliver(uintptr_t handle, Pick pick, Invoke invoke) {
    std::shared_ptr<Instance> instance;
    decltype(pick(std::declval<const FakeInstanceInfo&>())) target{};
    uint32_t streamIndex = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = instances.find(handle);
        if (it == instances.end() || it->second->destroying) return std::nullopt;
        target = pick(it->second->info);
        if (target.first == nullptr) return std::nullopt;
        instance = it->second;
        streamIndex = instance->info.streamIndex;
        ++instance->deliveries;
    }
    const uint32_t answer = invoke(target.first, target.second, streamIndex);
    {
        std::lock_guard<std::mutex> lock(mutex);
        --instance->deliveries;
    }
    changed.notify_all();
    return answer;
}

// ---- FakeProtocolModule ----

FakeProtocolModule::FakeProtocolModule() : FakeProtocolModule({"RTSP", "RTSP GStreamer", "Web based"}) {}

FakeProtocolModule::FakeProtocolModule(std::vector<std::string> names)
    : m_impl(std::make_unique<Impl>(std::move(names))) {}

FakeProtocolModule::~FakeProtocolModule() { StopThreads(); }

const NCProtocolTable* NC_STDCALL FakeProtocolModule::GetTable(void* hostContext, const char* moduleName) {
    if (hostContext == nullptr) return nullptr;
    Impl& impl = *static_cast<FakeProtocolModule*>(hostContext)->m_impl;
    const std::string name = Copy(moduleName);
    std::lock_guard<std::mutex> lock(impl.mutex);
    ++impl.getterCalls[name];
    for (size_t n = 0; n < impl.names.size(); ++n) {
        if (impl.names[n] == name) {
            ++impl.gets[name];
            return &impl.tables[n];
        }
    }
    return nullptr;
}

void NC_STDCALL FakeProtocolModule::ReleaseTable(void* hostContext, const char* moduleName) {
    if (hostContext == nullptr) return;
    Impl& impl = *static_cast<FakeProtocolModule*>(hostContext)->m_impl;
    const std::string name = Copy(moduleName);
    std::lock_guard<std::mutex> lock(impl.mutex);
    const size_t released = ++impl.releases[name];
    if (released > impl.gets[name]) {
        impl.FaultLocked("release of \"" + name + "\" without a get");
        return;
    }
    // A plug-in destroys its instance (entry 11) before it releases the table the instance came from.
    size_t destroyed = 0;
    for (const auto& entry : impl.instances) {
        if (entry.second->info.module == name && entry.second->destroying) ++destroyed;
    }
    if (released > destroyed) impl.FaultLocked("release of \"" + name + "\" before its instance was destroyed");
}

void FakeProtocolModule::SetAnswer(int entry, uint32_t word) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->answers[entry] = word;
}

void FakeProtocolModule::SetAnswerForStream(uint32_t streamIndex, int entry, uint32_t word) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->streamAnswers[{streamIndex, entry}] = word;
}

void FakeProtocolModule::SetAnswerForHandle(uintptr_t handle, int entry, uint32_t word) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->handleAnswers[{handle, entry}] = word;
}

void FakeProtocolModule::ClearAnswers() {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->answers.clear();
    m_impl->streamAnswers.clear();
    m_impl->handleAnswers.clear();
}

void FakeProtocolModule::SetNextHandle(uintptr_t handle) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->nextHandle = handle;
}

void FakeProtocolModule::SetCreateHook(std::function<void(uint32_t)> hook) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->createHook = std::move(hook);
}

void FakeProtocolModule::SetEntryHook(int entry, std::function<void(uintptr_t)> hook) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    if (hook)
        m_impl->entryHooks[entry] = std::move(hook);
    else
        m_impl->entryHooks.erase(entry);
}

void FakeProtocolModule::SetEntryDelay(int entry, std::chrono::microseconds delay) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->delays[entry] = delay;
}

std::vector<FakeEntryCall> FakeProtocolModule::Calls() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->calls;
}

std::vector<FakeEntryCall> FakeProtocolModule::Calls(int entry) const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    std::vector<FakeEntryCall> out;
    for (const auto& c : m_impl->calls) {
        if (c.entry == entry) out.push_back(c);
    }
    return out;
}

std::vector<FakeEntryCall> FakeProtocolModule::CallsOn(uintptr_t handle) const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    std::vector<FakeEntryCall> out;
    for (const auto& c : m_impl->calls) {
        if (c.handle == handle) out.push_back(c);
    }
    return out;
}

size_t FakeProtocolModule::Count(int entry) const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    size_t n = 0;
    for (const auto& c : m_impl->calls) n += c.entry == entry ? 1 : 0;
    return n;
}

void FakeProtocolModule::ClearCalls() {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->calls.clear();
}

void FakeProtocolModule::SetRecording(bool on) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->recording = on;
}

namespace {
size_t CountOf(const std::map<std::string, size_t>& counts, const std::string& name) {
    auto it = counts.find(name);
    return it != counts.end() ? it->second : 0;
}
}  // namespace

size_t FakeProtocolModule::GetterCalls(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return CountOf(m_impl->getterCalls, name);
}

size_t FakeProtocolModule::TableGets(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return CountOf(m_impl->gets, name);
}

size_t FakeProtocolModule::TableReleases(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return CountOf(m_impl->releases, name);
}

std::vector<FakeInstanceInfo> FakeProtocolModule::Instances() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    std::vector<FakeInstanceInfo> out;
    for (uintptr_t h : m_impl->creationOrder) out.push_back(m_impl->instances.at(h)->info);
    return out;
}

std::optional<FakeInstanceInfo> FakeProtocolModule::Instance(uintptr_t handle) const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    auto it = m_impl->instances.find(handle);
    if (it == m_impl->instances.end()) return std::nullopt;
    return it->second->info;
}

uintptr_t FakeProtocolModule::LiveHandle(uint32_t streamIndex) const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    for (auto it = m_impl->creationOrder.rbegin(); it != m_impl->creationOrder.rend(); ++it) {
        const auto& instance = *m_impl->instances.at(*it);
        if (!instance.destroying && instance.info.streamIndex == streamIndex) return *it;
    }
    return 0;
}

std::vector<uintptr_t> FakeProtocolModule::LiveHandles() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    std::vector<uintptr_t> out;
    for (uintptr_t h : m_impl->creationOrder) {
        if (!m_impl->instances.at(h)->destroying) out.push_back(h);
    }
    return out;
}

std::vector<uintptr_t> FakeProtocolModule::RunningHandles() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    std::vector<uintptr_t> out;
    for (uintptr_t h : m_impl->creationOrder) {
        const auto& instance = *m_impl->instances.at(h);
        if (!instance.destroying && instance.info.running) out.push_back(h);
    }
    return out;
}

size_t FakeProtocolModule::LiveCount() const { return LiveHandles().size(); }

std::vector<std::string> FakeProtocolModule::Faults() const {
    std::vector<std::string> out;
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        out = m_impl->faults;
    }
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (size_t n = m_impl->unattributedStart; n < r.unattributed.size(); ++n) out.push_back(r.unattributed[n]);
    return out;
}

// ---- Deliveries ----

std::optional<uint32_t> FakeProtocolModule::DeliverVideo(uintptr_t handle, const uint8_t* data, uint32_t length,
                                                         NCFrameInfo* info, int32_t streamIndex, uintptr_t moduleWord,
                                                         uint64_t time) {
    return m_impl->Deliver(
        handle, [](const FakeInstanceInfo& i) { return std::make_pair(i.registered.video, i.registered.videoContext); },
        [&](NCProtVideoClbk fn, void* context, uint32_t) {
            return fn(data, length, moduleWord, time, 0, info, streamIndex, context);
        });
}

std::optional<uint32_t> FakeProtocolModule::DeliverStreamData(uintptr_t handle, const uint8_t* data, uint32_t length,
                                                              uint32_t metadataFlag, uint32_t codec) {
    return m_impl->Deliver(
        handle, [](const FakeInstanceInfo& i) { return std::make_pair(i.frameCallback, i.frameContext); },
        [&](NCStreamDataClbk fn, void* context, uint32_t streamIndex) {
            return fn(data, length, streamIndex, metadataFlag, context, codec);
        });
}

std::optional<uint32_t> FakeProtocolModule::DeliverAudio(uintptr_t handle, const FakeAudioPacket& p) {
    return m_impl->Deliver(
        handle, [](const FakeInstanceInfo& i) { return std::make_pair(i.registered.audio, i.registered.audioContext); },
        [&](NCProtAudioClbk fn, void* context, uint32_t) {
            return fn(p.words[0], p.words[1], p.words[2], p.words[3], p.words[4], p.infoType, p.moduleWord, p.flag,
                      p.value, p.valueSize, context);
        });
}

std::optional<uint32_t> FakeProtocolModule::DeliverMetadata(uintptr_t handle, const uint8_t* data, uint32_t length,
                                                            uint64_t time, uint32_t channel, uint32_t kind) {
    return m_impl->Deliver(
        handle,
        [](const FakeInstanceInfo& i) { return std::make_pair(i.registered.metadata, i.registered.metadataContext); },
        [&](NCProtMetaDataClbk fn, void* context, uint32_t) {
            return fn(data, length, time, channel, kind, context);
        });
}

std::optional<uint32_t> FakeProtocolModule::DeliverAlarm(uintptr_t handle, uint32_t key, uint32_t on, const char* text,
                                                         uint32_t state, uint32_t type) {
    return m_impl->Deliver(
        handle, [](const FakeInstanceInfo& i) { return std::make_pair(i.registered.alarm, i.registered.alarmContext); },
        [&](NCProtAlarmClbk fn, void* context, uint32_t) {
            return fn(key, on, text, state, type, context);
        });
}

std::optional<uint32_t> FakeProtocolModule::DeliverAlarmState(uintptr_t handle, uint32_t state, uint32_t key,
                                                              uintptr_t w3, uintptr_t w4, uintptr_t w5) {
    return m_impl->Deliver(
        handle,
        [](const FakeInstanceInfo& i) { return std::make_pair(i.registered.alarmState, i.registered.alarmContext); },
        [&](NCProtAlarmStateClbk fn, void* context, uint32_t) {
            return fn(state, key, w3, w4, w5, context);
        });
}

std::optional<uint32_t> FakeProtocolModule::DeliverAuxEvent(uintptr_t handle, uint32_t key, uint32_t on,
                                                            const char* text, uint32_t flag) {
    return m_impl->Deliver(
        handle, [](const FakeInstanceInfo& i) { return std::make_pair(i.registered.auxEvent, i.registered.auxContext); },
        [&](NCProtAuxEventClbk fn, void* context, uint32_t) { return fn(key, on, text, flag, context); });
}

std::optional<uint32_t> FakeProtocolModule::DeliverAuxState(uintptr_t handle, uint32_t state, uint32_t key) {
    return m_impl->Deliver(
        handle, [](const FakeInstanceInfo& i) { return std::make_pair(i.registered.auxState, i.registered.auxContext); },
        [&](NCProtAuxStateClbk fn, void* context, uint32_t) { return fn(state, key, context); });
}

std::optional<uint32_t> FakeProtocolModule::DeliverDomeData(uintptr_t handle, uintptr_t data) {
    return m_impl->Deliver(
        handle,
        [](const FakeInstanceInfo& i) { return std::make_pair(i.registered.domeData, i.registered.domeDataContext); },
        [&](NCProtDomeDataClbk fn, void* context, uint32_t) { return fn(data, context); });
}

std::optional<uint32_t> FakeProtocolModule::DeliverConfigChanged(uintptr_t handle, const char* text) {
    return m_impl->Deliver(
        handle,
        [](const FakeInstanceInfo& i) {
            return std::make_pair(i.registered.configChanged, i.registered.configChangedContext);
        },
        [&](NCProtConfigChangedClbk fn, void* context, uint32_t) { return fn(text, context); });
}

std::optional<uint32_t> FakeProtocolModule::DeliverNotify(uintptr_t handle) {
    return m_impl->Deliver(
        handle, [](const FakeInstanceInfo& i) { return std::make_pair(i.registered.notify, i.registered.notifyContext); },
        [&](NCProtNotifyClbk fn, void* context, uint32_t) { return fn(context); });
}

std::optional<uint32_t> FakeProtocolModule::DeliverErrorLog(uintptr_t handle, const std::string& text, int32_t level) {
    return m_impl->Deliver(
        handle,
        [](const FakeInstanceInfo& i) { return std::make_pair(i.registered.errorLog, i.registered.errorLogContext); },
        [&](ErrorLogClbk fn, void* context, uint32_t) {
            return fn(text.c_str(), static_cast<int32_t>(text.size()), level, context);
        });
}

// ---- Module threads ----

void FakeProtocolModule::StartThreads(unsigned count, std::function<void(unsigned, uint64_t)> body) {
    m_impl->stopThreads = false;
    for (unsigned n = 0; n < count; ++n) {
        m_impl->threads.emplace_back([this, n, body] {
            for (uint64_t iteration = 0; !m_impl->stopThreads.load(); ++iteration) body(n, iteration);
        });
    }
}

void FakeProtocolModule::StopThreads() {
    m_impl->stopThreads = true;
    for (auto& t : m_impl->threads) t.join();
    m_impl->threads.clear();
}

}  // namespace nchost
