/*
 * Finds and opens a store module shared library. moduleDirectories lists where to look, the
 * install-relative directory first and then the executable's own. openStoreModule loads the first
 * existing file, looks up its entry function and calls it with the options. Each failure returns
 * null and leaves a sentence in why.
 */
#include "store/module_loader.h"

#include <dlfcn.h>

#ifndef TOLLVANE_MODULE_RELATIVE_DIR
// The build may override this directory, which is taken relative to the executable's directory.
#define TOLLVANE_MODULE_RELATIVE_DIR "../lib/tollvane"
#endif

namespace tollvane::calendar {

namespace fs = std::filesystem;

std::vector<fs::path> moduleDirectories(const fs::path& executable) {
    const fs::path dir = executable.parent_path();
    return {(dir / TOLLVANE_MODULE_RELATIVE_DIR).lexically_normal(), dir};
}

std::unique_ptr<CalendarStore> openStoreModule(const StoreModule& module, const std::string& title,
                                               const std::vector<fs::path>& directories,
                                               const StoreModuleOptions& options,
                                               std::string& why) {
    for (const auto& dir : directories) {
        const fs::path candidate = dir / module.fileName;
        std::error_code error;
        // An error while checking counts as a missing file, and the next directory is tried.
        if (!fs::exists(candidate, error)) continue;
        // RTLD_NOW resolves every symbol here, so an incomplete module fails at load. RTLD_LOCAL
        // keeps its symbols away from later libraries.
        void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            why = title + " support cannot be loaded: " + ::dlerror() + ".";
            return nullptr;
        }
        auto open =
            reinterpret_cast<OpenStoreFunction>(::dlsym(handle, module.entrySymbol.c_str()));
        if (open == nullptr) {
            why = title + " support cannot be loaded: " + candidate.string() +
                  " is not the module of this tool.";
            return nullptr;
        }
        // The handle stays open, so the store's code remains loaded. The entry function may also
        // set why.
        std::unique_ptr<CalendarStore> store(open(&options, &why));
        return store;
    }
    // Reached only when no directory holds the file.
    why = title + " support is not installed (" + module.fileName + " is missing" +
          (module.package.empty() ? "" : "; it comes with the " + module.package + " package") +
          ").";
    return nullptr;
}

}  // namespace tollvane::calendar
