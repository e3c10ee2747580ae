// The stack's C++ interface.
#pragma once

#include "pjsua-lib/pjsua.h"
#include "sipstack/Account.hpp"
#include "sipstack/AudDevManager.hpp"
#include "sipstack/AudioMedia.hpp"
#include "sipstack/AudioMediaPlayer.hpp"
#include "sipstack/Call.hpp"
#include "sipstack/Config.hpp"
#include "sipstack/Endpoint.hpp"
#include "sipstack/Error.hpp"
