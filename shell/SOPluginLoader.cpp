/*
 * Loads each named library, asks it for its plug-in and gives that plug-in the host, skipping
 * failures one by one. Every plug-in created is also recorded in a process-wide list that is never
 * freed.
 */
#include "SOPluginLoader.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>

namespace {

// Plug-ins are never deleted: the process keeps every one it created here, so each stays
// reachable for the life of the process, after the lists that named it are gone.
void KeepForTheProcess(ISOPlugin* plugin) {
  static std::mutex lock;
  // Allocated and never deleted, so no destructor touches the list at exit; the mutex is there
  // because loading runs on a worker thread.
  static auto* kept = new std::vector<ISOPlugin*>;
  std::lock_guard hold(lock);
  kept->push_back(plugin);
}

}  // namespace

std::vector<SOPluginItem> LoadPlugins(const std::string& programDir, const std::vector<std::string>& names,
                                      ISOExecuter* host, std::vector<SOError>* failures) {
  std::vector<SOPluginItem> loaded;
  auto skip = [failures](const char* code, const std::string& path, const std::string& why) {
    SOError error;
    error.Keep(SOLog::Level::Error, code, "plug-in " + path + " skipped: " + why);
    if (failures) failures->push_back(std::move(error));
  };
  for (const std::string& name : names) {
    const std::string path = programDir + name;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
      skip(kPluginMissing, path, "no such file");
      continue;
    }
    // RTLD_NOW resolves every symbol while loading, so a library with an unresolved symbol fails
    // here and not on a later call; RTLD_LOCAL keeps one plug-in's symbols from serving another.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      const char* why = dlerror();
      skip(kPluginNotLoaded, path, why ? why : "not loaded");
      continue;
    }
    auto create = reinterpret_cast<CreatePluginFunc>(dlsym(module, "CreatePlugin"));
    if (!create) {
      skip(kPluginNoEntry, path, "no CreatePlugin export");
      dlclose(module);
      continue;
    }
    ISOPlugin* plugin = create();
    if (!plugin) {
      skip(kPluginNull, path, "CreatePlugin gave no plug-in");
      continue;
    }
    KeepForTheProcess(plugin);
    plugin->SetExecuter(host);
    SOPluginItem item;
    // A null name or icon leaves that field empty.
    if (const wchar_t* key = plugin->GetName()) item.name = key;
    if (const wchar_t* icon = plugin->GetIcon()) item.icon = icon;
    item.plugin = plugin;
    loaded.push_back(std::move(item));
  }
  return loaded;
}
