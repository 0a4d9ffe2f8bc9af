/*
 * Serves the page's files from a table in memory: a lookup finds an entry by its exact path and
 * returns its bytes, uncopied, with a type chosen from the path's ending.
 */
#include "shell/assets.h"

#include <array>
#include <utility>

namespace tarnel {

std::string asset_mime_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
  }};
  // Endings are compared case-sensitively, so "/logo.PNG" gets the generic type below.
  for (const auto& [ext, type] : kTypes) {
    if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext)
      return std::string(type);
  }
  return "application/octet-stream";
}

AssetLookup make_asset_lookup(std::span<const EmbeddedAsset> table) {
  // The closure copies the span, not the entries, so the table and its bytes must outlive the
  // lookup and the bodies it returns.
  return [table](std::string_view path) -> std::optional<AssetBody> {
    for (const auto& asset : table) {
      if (asset.path == path)
        return AssetBody{{asset.data, asset.size}, asset_mime_type(asset.path)};
    }
    return std::nullopt;
  };
}

}  // namespace tarnel
