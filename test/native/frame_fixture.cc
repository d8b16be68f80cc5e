// A small addon built on the frame alone, for tests of what the module's classes share:
// binding, receivers of the wrong class, class factories and subclasses, conversions and
// results. It registers two classes and a few functions and nothing else.
#include <algorithm>
#include <charconv>

#include "frame/call_frame.h"
#include "frame/convert.h"
#include "frame/digest_format.h"
#include "frame/registry.h"

namespace blakekit {
namespace {

// State behind Counter: one count, set by counterMake and raised by counterAdd. Its kNativeClass
// differs from FixtureOther's in the name and in both numbers.
struct FixtureCounter {
  static constexpr NativeClass kNativeClass{"FixtureCounter",
                                            {0x5f0c1a7e2b9d4c31ULL, 0x8e2a6b4d1c7f3e59ULL}};
  std::uint32_t count = 0;
};

// A second class with an identity of its own, which gives tests an object that is not a
// FixtureCounter.
struct FixtureOther {
  static constexpr NativeClass kNativeClass{"FixtureOther",
                                            {0x1d3b5f7a9c2e4b60ULL, 0x3a5c7e9b1d4f6a82ULL}};
  double unused = 0;
};

// Counts and uint32 values pass through here as doubles, which hold each 32-bit integer exactly.
// The formatted temporary lives until makeStringResult returns, so its view stays valid for the
// call.
Result<napi_value> makeNumberText(napi_env env, double value) {
  return makeStringResult(env, formatNumberText(value).view());
}

// Renders bytes as text that a test can compare directly. No bytes at all leave just the prefix.
Result<napi_value> hexResult(napi_env env, std::string_view prefix, ByteSpan bytes) {
  Text text(prefix);
  for (std::uint8_t byte : bytes) {
    // High half first: 0xfb gives index 15, then 11, so "fb".
    text.push_back("0123456789abcdef"[byte >> 4]);
    text.push_back("0123456789abcdef"[byte & 15]);
  }
  return makeStringResult(env, text);
}

// Counter.prototype.add(n): readUint32, returns the receiver.
Result<napi_value> counterAdd(CallFrame<1>& frame, FixtureCounter& counter) {
  auto amount = readUint32(frame.env, frame.args[0]);
  // A failed conversion returns before the count is touched, so a rejected argument leaves the
  // counter as it was.
  if (!amount) return std::move(amount).error();
  // The sum is kept modulo 2^32: a count of 4294967295 plus 1 becomes 0.
  counter.count += amount.value();
  return frame.receiver;
}

Result<napi_value> counterValue(CallFrame<0>& frame, FixtureCounter& counter) {
  return makeNumberText(frame.env, counter.count);
}

// Counter.make(n): the class factory with a prepared native object.
Result<napi_value> counterMake(CallFrame<1>& frame) {
  // The argument is read before the native object is made, so a bad one ends the call with nothing
  // allocated here.
  auto start = readUint32(frame.env, frame.args[0]);
  if (!start) return std::move(start).error();
  auto counter = makeNative<FixtureCounter>();
  // A null counter skips this assignment and is still passed on, which leaves the failure to
  // constructFromFactory. The move hands over ownership, so counter must not be used after it.
  if (counter) counter->count = start.value();
  return constructFromFactory(frame, std::move(counter), "make");
}

// Counter.peek(counter): a native object passed as an argument.
Result<napi_value> counterPeek(CallFrame<1>& frame) {
  // The argument may be any JavaScript value, so the unwrap can fail, and its error is returned
  // before the pointer is followed.
  auto counter = unwrapArgument<FixtureCounter>(frame.env, frame.args[0]);
  if (!counter) return std::move(counter).error();
  return makeNumberText(frame.env, counter.value()->count);
}

// The object is not read, but the parameter stays because methodCallback binds this function to
// FixtureOther receivers.
Result<napi_value> otherName(CallFrame<0>& frame, FixtureOther&) {
  return makeStringResult(frame.env, "other");
}

Result<napi_value> readStringBody(CallFrame<1>& frame) {
  auto text = readString(frame.env, frame.args[0]);
  if (!text) return std::move(text).error();
  return makeStringResult(frame.env, text.value().view());
}

Result<napi_value> readOptionalStringBody(CallFrame<1>& frame) {
  auto text = readOptionalString(frame.env, frame.args[0]);
  if (!text) return std::move(text).error();
  // Two levels are checked in turn: a failed conversion was returned as an error above, while a
  // missing value is a success and becomes undefined.
  if (!text.value()) return makeUndefinedResult(frame.env);
  return makeStringResult(frame.env, text.value()->view());
}

Result<napi_value> readUint32Body(CallFrame<1>& frame) {
  auto number = readUint32(frame.env, frame.args[0]);
  if (!number) return std::move(number).error();
  return makeNumberText(frame.env, number.value());
}

// Shows the bytes the conversion saw as bare hex, with no prefix because there is just one kind of
// input.
Result<napi_value> readByteBufferBody(CallFrame<1>& frame) {
  auto view = readByteBuffer(frame.env, frame.args[0]);
  if (!view) return std::move(view).error();
  return hexResult(frame.env, "", view.value().bytes());
}

Result<napi_value> readInputDataBody(CallFrame<1>& frame) {
  auto input = readInputData(frame.env, frame.args[0]);
  if (!input) return std::move(input).error();
  // The prefix records which alternative the conversion chose, which the hex alone would not show:
  // the string "hi" gives "text:6869", a buffer of the same two bytes "buffer:6869".
  const char* kind = std::holds_alternative<Utf8Text>(input.value()) ? "text:" : "buffer:";
  return hexResult(frame.env, kind, messageBytes(input.value()));
}

// Picks the alternative by index: 0 is text, 2 a number, 1 a buffer. Reordering UpdateInput's
// alternatives would break these lookups, and a new one needs its own branch, since std::get<1> is
// reached for whatever the two tests above it let through.
Result<napi_value> describeUpdateInput(napi_env env, const UpdateInput& input) {
  if (auto* text = std::get_if<0>(&input)) return hexResult(env, "text:", bytesOf(*text));
  if (auto* number = std::get_if<2>(&input)) {
    return makeStringResult(env, joinText("number:", formatNumberText(*number).view()));
  }
  return hexResult(env, "buffer:", std::get<1>(input).bytes);
}

// Differs from the BLAKE3 body below just in the reader it calls. Both share describeUpdateInput,
// so a difference in their output for one argument comes from the readers.
Result<napi_value> readBlake2UpdateInputBody(CallFrame<1>& frame) {
  auto input = readBlake2UpdateInput(frame.env, frame.args[0]);
  if (!input) return std::move(input).error();
  return describeUpdateInput(frame.env, input.value());
}

Result<napi_value> readBlake3UpdateInputBody(CallFrame<1>& frame) {
  auto input = readBlake3UpdateInput(frame.env, frame.args[0]);
  if (!input) return std::move(input).error();
  return describeUpdateInput(frame.env, input.value());
}

// digestText(buffer, format): encodeDigest of the buffer's 1 to 64 bytes in the parsed format.
Result<napi_value> digestTextBody(CallFrame<2>& frame) {
  // Checks run in the order buffer, length, format, so a call with several bad arguments reports
  // the first of these.
  auto view = readByteBuffer(frame.env, frame.args[0]);
  if (!view) return std::move(view).error();
  // encodeDigest renders 1 to 64 bytes into a fixed stack buffer; more would overrun it.
  const std::size_t length = view.value().bytes().size();
  // Both ends matter: 0 and 65 are refused, 1 and 64 go on to encodeDigest.
  if (length == 0 || length > kMaxDigestBytes) {
    // A 64-bit length has at most 20 decimal digits, so to_chars has room and its error code needs
    // no check. It writes no terminating NUL, hence the view built from the end pointer.
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, length).ptr;
    return addonError(ErrorStatus::InvalidArg,
                      joinText("Bad digest length: ", std::string_view(digits, end - digits)));
  }
  auto format = parseDigestFormat(frame.env, frame.args[1]);
  if (!format) return std::move(format).error();
  return makeStringResult(frame.env, encodeDigest(view.value().bytes(), format.value()).view());
}

// bufferOf(buffer): a new Buffer result holding a copy of the argument's bytes.
Result<napi_value> bufferOfBody(CallFrame<1>& frame) {
  auto view = readByteBuffer(frame.env, frame.args[0]);
  if (!view) return std::move(view).error();
  // There is no length limit here, unlike in digestText, so an empty buffer reaches
  // makeBufferResult too.
  return makeBufferResult(frame.env, view.value().bytes());
}

// emptyBuffer32(): nothing but a new 32-byte Buffer result, the floor under every one-shot call
// (the benchmark's baseline).
Result<napi_value> emptyBuffer32Body(CallFrame<0>& frame) {
  // The braces zero the array, so the result is 32 zero bytes and not leftover stack contents.
  std::array<std::uint8_t, 32> bytes{};
  return makeBufferResult(frame.env, bytes);
}

// failWith(reason): an AddonError whose reason is the argument's bytes, NUL included.
Result<napi_value> failWithBody(CallFrame<1>& frame) {
  auto text = readString(frame.env, frame.args[0]);
  if (!text) return std::move(text).error();
  // Reached just when the argument could be read. Otherwise the caller gets readString's own error
  // instead of the requested reason.
  return addonError(ErrorStatus::GenericFailure, text.value().view());
}

// Each class is registered twice: first both by name alone, Counter before Other, then each with
// its members. The first string repeats the name in the class's kNativeClass.
const ExportRegistration kClasses = [] {
  registerClass("FixtureCounter", "Counter");
  registerClass("FixtureOther", "Other");
  // The number in each callback is its argument count and must match the CallFrame size of the
  // function it binds. The name "make" also appears in counterMake, so a rename has to change
  // both.
  registerClass("FixtureCounter", "Counter",
                {constructorMember(constructorCallback<FixtureCounter>),
                 methodMember("add", methodCallback<FixtureCounter, 1, counterAdd>),
                 staticMember("make", functionCallback<1, counterMake>),
                 staticMember("peek", functionCallback<1, counterPeek>),
                 methodMember("value", methodCallback<FixtureCounter, 0, counterValue>)});
  registerClass("FixtureOther", "Other",
                {constructorMember(constructorCallback<FixtureOther>),
                 methodMember("name", methodCallback<FixtureOther, 0, otherName>)});
};

// Each function gets two names, one in camel case and one in snake case, and its callback carries
// the argument count: two for digestText, none for emptyBuffer32, one for the rest.
const ExportRegistration kFunctions = [] {
  registerFunction("readString", "read_string", functionCallback<1, readStringBody>);
  registerFunction("readOptionalString", "read_optional_string",
                   functionCallback<1, readOptionalStringBody>);
  registerFunction("readUint32", "read_uint32", functionCallback<1, readUint32Body>);
  registerFunction("readByteBuffer", "read_byte_buffer", functionCallback<1, readByteBufferBody>);
  registerFunction("readInputData", "read_input_data", functionCallback<1, readInputDataBody>);
  registerFunction("readBlake2UpdateInput", "read_blake2_update_input",
                   functionCallback<1, readBlake2UpdateInputBody>);
  registerFunction("readBlake3UpdateInput", "read_blake3_update_input",
                   functionCallback<1, readBlake3UpdateInputBody>);
  registerFunction("digestText", "digest_text", functionCallback<2, digestTextBody>);
  registerFunction("bufferOf", "buffer_of", functionCallback<1, bufferOfBody>);
  registerFunction("emptyBuffer32", "empty_buffer32", functionCallback<0, emptyBuffer32Body>);
  registerFunction("failWith", "fail_with", functionCallback<1, failWithBody>);
};

}  // namespace
}  // namespace blakekit
