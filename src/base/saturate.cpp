#include "base/saturate.h"
