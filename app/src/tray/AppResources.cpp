#include "app/tray/AppResources.h"

#include <mutex>
#include <vector>

namespace {
std::mutex g_lock;
std::vector<const platform::ResourceTable*> g_tables;

std::string Data(const platform::BinaryResource* resource) {
    if (!resource || !resource->data)
        return {};
    return std::string(reinterpret_cast<const char*>(resource->data), resource->size);
}
} // namespace

void RegisterAppOwnTable(const platform::ResourceTable* table) {
    if (!table)
        return;
    platform::register_own_table(table);
    std::lock_guard lock(g_lock);
    for (const auto* known : g_tables) {
        if (known == table)
            return;
    }
    g_tables.push_back(table);
}

void ClearAppOwnTables() {
    std::lock_guard lock(g_lock);
    g_tables.clear();
}

std::string LoadAppResource(const char* kind, std::uint32_t id) {
    if (auto module = platform::resource_module())
        return Data(platform::find_resource(module->table(), kind, id));
    // The own tables: the UI language's first, then one of its primary language, then any.
    const std::uint16_t language = platform::user_default_ui_language();
    std::lock_guard lock(g_lock);
    const platform::BinaryResource* best = nullptr;
    int bestRank = 3;
    for (const auto* table : g_tables) {
        const auto* resource = platform::find_resource(*table, kind, id);
        if (!resource)
            continue;
        const int rank = table->language == language                       ? 0
                         : (table->language & 0x3FF) == (language & 0x3FF) ? 1
                                                                           : 2;
        if (rank < bestRank) {
            best = resource;
            bestRank = rank;
        }
    }
    return Data(best);
}
