/*
 * Exports the plugin's factory, which returns a newly allocated SOPluginFilmWnd.
 */
#include "ISOPlugin.h"
#include "SOPluginFilmWnd.h"

ORVANTA_PLUGIN_EXPORT ISOPlugin* CreatePlugin() { return new brenvik::SOPluginFilmWnd(); }
