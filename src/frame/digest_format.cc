/*
 * Maps the JavaScript format argument to a DigestFormat, passing on a failed string read and
 * rejecting unknown names.
 */
#include "frame/convert.h"
#include "frame/digest_format.h"

namespace blakekit {

Result<DigestFormat> parseDigestFormat(napi_env env, napi_value value) {
  auto text = readOptionalString(env, value);
  if (!text) return std::move(text).error();
  // No string given is not an error; an empty string is different and ends as "Invalid format".
  if (!text.value()) return DigestFormat::Hex;
  // Exact, case-sensitive, untrimmed.
  std::string_view name = text.value()->view();
  if (name == "hex") return DigestFormat::Hex;
  if (name == "base64") return DigestFormat::Base64;
  if (name == "base64-url-safe") return DigestFormat::Base64UrlSafe;
  return addonError(ErrorStatus::InvalidArg, "Invalid format");
}

}  // namespace blakekit
