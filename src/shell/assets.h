#pragma once
// The page's files, compiled into the executable and looked up by path.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnel {

struct EmbeddedAsset {
  std::string_view path;  // with a leading "/"
  const unsigned char* data;
  size_t size;
};

struct AssetBody {
  std::span<const unsigned char> bytes;  // static storage, never freed
  std::string mime_type;
};

// Answers the file at exactly this path, or none.
using AssetLookup = std::function<std::optional<AssetBody>(std::string_view path)>;

// A lookup over a generated table (exact match of the path, leading "/"
// included).
AssetLookup make_asset_lookup(std::span<const EmbeddedAsset> table);

// The program's own page: web/dist when it was built, else the placeholder.
std::span<const EmbeddedAsset> program_assets();

// The type the file is served with, by its extension.
std::string asset_mime_type(std::string_view path);

}  // namespace tarnel
