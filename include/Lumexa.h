#pragma once

// Entry points of the viewer library.

#include <string>
#include <vector>

#include "LumexaExport.h"

class ISOLumexa;
class ISOVisualCtrl;
class ISODcmSeries;

// The 2D view control, without a window until ISOLumexa::Create; free it with ReleaseLumexa
// (null does nothing).
LUMEXA_EXPORT ISOLumexa* CreateLumexa();
LUMEXA_EXPORT void ReleaseLumexa(ISOLumexa* control);
extern "C" LUMEXA_EXPORT ISOLumexa* CreateLumexa_C();
extern "C" LUMEXA_EXPORT void ReleaseLumexa_C(ISOLumexa* control);

// The 3D/MPR control, without a window until ISOVisualCtrl::Create; free it with
// ReleaseVisualCtrl (null does nothing).
LUMEXA_EXPORT ISOVisualCtrl* CreateVisualCtrl();
LUMEXA_EXPORT void ReleaseVisualCtrl(ISOVisualCtrl* control);

// The text drawn over every image window that shows an image, from its next repaint on; an
// empty text hides it. UI thread only.
LUMEXA_EXPORT void SetForegroundText(const char* text);

// Whether the 3D/MPR control makes one volume of the series: the check its build makes, on the
// size, orientation and position of every image; why not (one line) when it does not.
LUMEXA_EXPORT bool CanBuildVolume(ISODcmSeries* series, std::string* why = nullptr);
// A reason CanBuildVolume or ISOVisualCtrlCallback::OnVolumeRefused gives, in the user's
// language: `translate` is the UI's gettext, and the image or frame number a reason names is
// kept. An empty reason stays empty.
LUMEXA_EXPORT std::string TranslateVolumeRefusal(const std::string& why,
                                                 const char* (*translate)(const char*));
// Every reason the volume build gives, in English as the catalogues hold them; %d stands for the
// number of an image or frame.
LUMEXA_EXPORT std::vector<std::string> VolumeRefusalReasons();
