#pragma once
// The shell's own images, compiled in (generated from src/shell/icons).
#include <span>

#include "shell/assets.h"

namespace tarnel {

std::span<const EmbeddedAsset> shell_icons();

}  // namespace tarnel
