// The shell's own URI scheme, "quillet://", answered from the embedded asset store.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

namespace quillet {

// The scheme's name; its pages are "quillet://app/index.html" and the like (the host is ignored).
inline constexpr std::string_view kAssetScheme = "quillet";

// Registers the scheme on the context: each request is answered with the entry that the store's
// fallbacks find, decompressed, with its content type both as the response's type and as a
// Content-Type header; each miss is logged; a request that finds nothing fails with "not found".
// Call once per context, before any page of the scheme is loaded.
void register_asset_scheme(WebKitWebContext* context);

}  // namespace quillet
