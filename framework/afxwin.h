// The framework, all of it: what the panel and its tests include.
#pragma once

#include "CmdTarget.h"
#include "Dialog.h"
#include "Menu.h"
#include "MessageMap.h"
#include "PaintDC.h"
#include "String.h"
#include "WinApp.h"
#include "Wnd.h"
