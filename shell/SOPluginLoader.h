#pragma once

#include <string>
#include <vector>

#include "SOError.h"
#include "SOPluginItem.h"

// Loads the plug-in libraries named in `names` (file names relative to programDir, in order):
// dlopen, CreatePlugin, then SetExecuter(host), GetName and GetIcon on the calling thread.
// A missing library, a library that does not load, one without CreatePlugin (unloaded again)
// and a null plug-in are skipped, each with its reason in the log and, when failures is given,
// appended to it (a kPlugin* code and a text naming the file and the reason). Libraries that
// gave a plug-in stay loaded for the life of the process. Returns the plug-ins in load order.
std::vector<SOPluginItem> LoadPlugins(const std::string& programDir, const std::vector<std::string>& names,
                                      ISOExecuter* host, std::vector<SOError>* failures = nullptr);

inline constexpr const char* kPluginMissing = "missing";       // no such file
inline constexpr const char* kPluginNotLoaded = "not-loaded";  // the loader refused it (its reason follows)
inline constexpr const char* kPluginNoEntry = "no-entry";      // no CreatePlugin export
inline constexpr const char* kPluginNull = "null";             // CreatePlugin gave no plug-in
