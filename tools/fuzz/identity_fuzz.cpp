// The identity services' answers: Microsoft's device code and token answers, Xbox and XSTS tokens and refusals,
// the Minecraft login and profile, each read by its record, and the refusal number read from an error body.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/account/microsoft.hpp"
#include "core/account/token_chain.hpp"
#include "core/json/json_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavro;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)json::read<DeviceCode>(text);
  (void)json::read<MsaTokens>(text);
  if (auto xbox = json::read<XboxResponse>(text)) (void)first_claim(xbox->display_claims.xui, "uhs");
  (void)json::read<McLogin>(text);
  (void)json::read<Profile>(text);
  (void)xerr_of(text);
  return 0;
}
