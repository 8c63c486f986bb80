#pragma once
// Kept for the sources that include it by this name; the header is public now.
#include "quarn/core/utf8.hpp"
