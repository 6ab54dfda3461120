#pragma once
// The embedded web application: the asset set generated from web/dist-native at build time
// (library quelt_web_assets). Start-up passes it to build_app_context.

#include "context/embedded_assets.hpp"

namespace quelt::web_assets {

// Views of static tables; cheap to call, any thread.
context::EmbeddedAssetSet embedded_asset_set();

}  // namespace quelt::web_assets
