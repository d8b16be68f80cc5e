#include "frame/bound_objects.h"

#include <new>

#include "frame/memory.h"

namespace blakekit {

BoundObjects* BoundObjects::of(napi_env env) noexcept {
  void* data = nullptr;
  if (napi_get_instance_data(env, &data) != napi_ok) return nullptr;
  return static_cast<BoundObjects*>(data);
}

BoundObjects* BoundObjects::forEnvironment(napi_env env) noexcept {
  if (BoundObjects* table = of(env)) return table;
  BoundObjects* table = newNative<BoundObjects>();
  if (table == nullptr) return nullptr;
  if (napi_set_instance_data(env, table, releaseFromEnvironment, nullptr) != napi_ok) {
    deleteNative(table);
    return nullptr;
  }
  return table;
}

BoundObjects::~BoundObjects() { freeBlock(slots_); }

void BoundObjects::releaseFromEnvironment(napi_env, void* data, void*) {
  auto* table = static_cast<BoundObjects*>(data);
  table->held_by_environment_ = false;
  table->freeIfUnused();
}

void BoundObjects::freeIfUnused() noexcept {
  if (!held_by_environment_ && holders_ == 0) deleteNative(this);
}

void BoundObjects::drop() noexcept {
  --holders_;
  freeIfUnused();
}

// Blocks come from an aligned allocator, so the low bits carry nothing; Fibonacci hashing spreads
// the rest over the table.
std::size_t BoundObjects::home(const void* native) const noexcept {
  const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(native) >> 4);
  return static_cast<std::size_t>((bits * 0x9e3779b97f4a7c15ULL) >> 32) & (capacity_ - 1);
}

bool BoundObjects::grow() noexcept {
  const std::size_t capacity = capacity_ == 0 ? 64 : capacity_ * 2;
  auto* slots = static_cast<Slot*>(allocZeroedAligned(capacity * sizeof(Slot), alignof(Slot)));
  if (slots == nullptr) return false;
  Slot* old = slots_;
  const std::size_t old_capacity = capacity_;
  slots_ = slots;
  capacity_ = capacity;
  for (std::size_t i = 0; i < old_capacity; ++i) {
    if (old[i].native == nullptr) continue;
    std::size_t index = home(old[i].native);
    while (slots_[index].native != nullptr) index = (index + 1) & (capacity_ - 1);
    slots_[index] = old[i];
  }
  freeBlock(old);
  return true;
}

void BoundObjects::insert(const void* native, const NativeClass* native_class) noexcept {
  // At most half full, so that a miss ends at an empty slot after a probe or two.
  if ((count_ + 1) * 2 > capacity_ && !grow()) return;
  std::size_t index = home(native);
  while (slots_[index].native != nullptr) index = (index + 1) & (capacity_ - 1);
  slots_[index] = Slot{native, native_class};
  ++count_;
}

const NativeClass* BoundObjects::classOf(const void* native) const noexcept {
  if (capacity_ == 0 || native == nullptr) return nullptr;
  for (std::size_t index = home(native);; index = (index + 1) & (capacity_ - 1)) {
    if (slots_[index].native == native) return slots_[index].native_class;
    if (slots_[index].native == nullptr) return nullptr;
  }
}

// Linear probing's deletion without tombstones: later entries of the same run move back into the
// gap when their home slot allows it.
void BoundObjects::removeAt(std::size_t index) noexcept {
  const std::size_t mask = capacity_ - 1;
  std::size_t gap = index;
  for (std::size_t next = (gap + 1) & mask; slots_[next].native != nullptr; next = (next + 1) & mask) {
    const std::size_t want = home(slots_[next].native);
    // Move `next` into the gap unless its home lies cyclically in (gap, next].
    const bool stays = gap <= next ? (gap < want && want <= next) : (gap < want || want <= next);
    if (stays) continue;
    slots_[gap] = slots_[next];
    gap = next;
  }
  slots_[gap] = Slot{nullptr, nullptr};
  --count_;
}

void BoundObjects::erase(const void* native) noexcept {
  if (capacity_ == 0) return;
  for (std::size_t index = home(native);; index = (index + 1) & (capacity_ - 1)) {
    if (slots_[index].native == native) {
      removeAt(index);
      return;
    }
    if (slots_[index].native == nullptr) return;
  }
}

}  // namespace blakekit
