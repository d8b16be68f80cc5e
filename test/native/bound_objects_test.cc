// The table of bound objects (src/frame/bound_objects.cc) against a model, and its lifetime
// against a stand-in host that keeps one environment's instance data. Run under ASan by
// `npm run test:sanitize`, which also catches a table freed too early or never.
#include "frame/bound_objects.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>

#include "frame/call_frame.h"

namespace {

struct InstanceData {
  void* data = nullptr;
  napi_finalize finalize = nullptr;
};
InstanceData instance;

}  // namespace

extern "C" {

napi_status napi_get_instance_data(node_api_basic_env, void** data) {
  *data = instance.data;
  return napi_ok;
}

napi_status napi_set_instance_data(node_api_basic_env, void* data, napi_finalize finalize, void*) {
  instance = InstanceData{data, finalize};
  return napi_ok;
}

}  // extern "C"

namespace blakekit {
namespace {

constexpr NativeClass kFirst{"First", {1, 2}};
constexpr NativeClass kSecond{"Second", {3, 4}};

// A 16-byte-aligned address that is never dereferenced.
const void* fakeObject(std::uint64_t n) { return reinterpret_cast<const void*>(0x100000 + n * 16); }

// The environment goes away: the host calls the instance data's finalizer.
void tearDownEnvironment() {
  InstanceData gone = instance;
  instance = InstanceData{};
  gone.finalize(nullptr, gone.data, nullptr);
}

TEST(BoundObjects, AgreesWithAModelThroughInsertsAndErasesOfClusteredPointers) {
  auto* env = reinterpret_cast<napi_env>(0x1);
  BoundObjects* table = BoundObjects::forEnvironment(env);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(BoundObjects::of(env), table);
  std::map<const void*, const NativeClass*> model;
  std::mt19937_64 random(7);
  // Few distinct pointers, so that runs of occupied slots form, wrap around the end of the table
  // and lose members from their middle; the table grows past its first size and then shrinks in
  // use. Each pointer is held once, as bound objects are.
  for (int step = 0; step < 200000; ++step) {
    const void* object = fakeObject(random() % (step < 100000 ? 40 : 400));
    if (model.count(object) != 0) {
      // As a finalizer does.
      table->erase(object);
      table->drop();
      model.erase(object);
    } else {
      const NativeClass* native_class = (random() & 1) != 0 ? &kFirst : &kSecond;
      table->hold();
      table->insert(object, native_class);
      model[object] = native_class;
    }
    if (step % 997 == 0) {
      for (std::uint64_t n = 0; n < 400; ++n) {
        auto found = model.find(fakeObject(n));
        ASSERT_EQ(table->classOf(fakeObject(n)), found == model.end() ? nullptr : found->second)
            << "step " << step << ", object " << n;
      }
    }
  }
  EXPECT_EQ(table->classOf(nullptr), nullptr);
  for (const auto& [object, native_class] : model) {
    table->erase(object);
    table->drop();
  }
  tearDownEnvironment();
}

TEST(BoundObjects, OutlivesTheEnvironmentWhileAWrapStillHoldsIt) {
  auto* env = reinterpret_cast<napi_env>(0x2);
  BoundObjects* table = BoundObjects::forEnvironment(env);
  ASSERT_NE(table, nullptr);
  table->hold();
  table->insert(fakeObject(1), &kFirst);
  tearDownEnvironment();  // the host may finalize the instance data before the objects
  EXPECT_EQ(table->classOf(fakeObject(1)), &kFirst);
  table->erase(fakeObject(1));
  table->drop();  // freed here: ASan would report a use after this or a leak without it
}

TEST(BoundObjects, IsFreedWithTheEnvironmentWhenNoWrapHoldsIt) {
  auto* env = reinterpret_cast<napi_env>(0x3);
  BoundObjects* table = BoundObjects::forEnvironment(env);
  ASSERT_NE(table, nullptr);
  table->hold();
  table->insert(fakeObject(2), &kSecond);
  table->erase(fakeObject(2));
  table->drop();
  tearDownEnvironment();  // freed here
}

}  // namespace
}  // namespace blakekit
