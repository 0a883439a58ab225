#pragma once

// The connection engine's way in: the mode codes and other constants, the version text and
// CreateConnections.

#include "tessary/constants.h"
#include "tessary/createconnections.h"
