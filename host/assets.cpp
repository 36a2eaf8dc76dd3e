#include "host/assets.hpp"

namespace ql {

AssetTable::AssetTable(std::span<const AssetEntry> entries) : m_entries(entries) {}
const AssetEntry* AssetTable::find(std::string_view) const { return nullptr; }
std::optional<std::string> AssetTable::load(std::string_view) const { return std::nullopt; }

}  // namespace ql
