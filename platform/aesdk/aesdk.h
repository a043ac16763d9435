// Everything of the host interface in one include.
#pragma once

#include "aesdk/AE_Effect.h"
#include "aesdk/AE_EffectSuites.h"
#include "aesdk/AE_EffectUI.h"
#include "aesdk/AE_GeneralPlug.h"
#include "aesdk/DrawbotSuite.h"
#include "aesdk/SPBasic.h"
