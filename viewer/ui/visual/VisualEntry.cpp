/*
 * Exported entry points create and free the visual control and ask whether a series could form a
 * volume.
 */
#include "Lumexa.h"
#include "SOVisualWindow.h"
#include "VolumeGrid.h"

ISOVisualCtrl* CreateVisualCtrl() {
  return new SOVisualWindow;
}

void ReleaseVisualCtrl(ISOVisualCtrl* control) {
  delete control;
}

bool CanBuildVolume(ISODcmSeries* series, std::string* why) {
  VolumeGrid grid;
  if (grid.Plan(series)) return true;
  if (why) *why = VolumeRefusalWhy(grid.GetError());
  return false;
}
