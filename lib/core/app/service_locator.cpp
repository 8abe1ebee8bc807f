/*
 * Finds, adds and awaits the registry's entries. Entries are shared pointers, so a factory still
 * running keeps its own entry alive after that entry is replaced or the registry is reset.
 */
#include "core/app/service_locator.h"

namespace zatra {

ServiceLocator &ServiceLocator::instance()
{
    static ServiceLocator locator;
    return locator;
}

std::shared_ptr<ServiceLocator::Entry> ServiceLocator::findEntry(std::type_index type) const
{
    const auto it = m_entries.find(type);
    return it == m_entries.end() ? nullptr : it->second;
}

std::shared_ptr<ServiceLocator::Entry> ServiceLocator::makeEntry(std::type_index type, std::string name)
{
    if (!m_allowReassignment && m_entries.count(type)) throw LocatorError("already registered: " + name);
    auto entry = std::make_shared<Entry>();
    entry->name = std::move(name);
    m_entries[type] = entry;
    return entry;
}

QCoro::Task<> ServiceLocator::waitFor(std::shared_ptr<Entry> entry) { co_await entry->ready.future(); }

QCoro::Task<> ServiceLocator::allReady() const
{
    // Awaits a copy, because a registration made while this is suspended could invalidate
    // iterators into the map. Entries added later are not waited for, and the first failed one
    // raises here.
    std::vector<std::shared_ptr<Entry>> entries;
    entries.reserve(m_entries.size());
    for (const auto &[type, entry] : m_entries) entries.push_back(entry);
    for (const auto &entry : entries) co_await entry->ready.future();
}

void ServiceLocator::reset()
{
    m_entries.clear();
    m_allowReassignment = false;
}

} // namespace zatra
